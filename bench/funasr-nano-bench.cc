// Cost of everything the FunASR-nano recognizer does around its three networks: 30 s of
// audio decoded with networks of realistic width (language model of width 1024 with a
// vocabulary of 151936, two layers, a cache of 1024 positions), 128 new tokens. Each
// iteration times the whole DecodeStreams call and, separately, the same sequence of
// bare ONNX Runtime runs on inputs of the same shapes: the adaptor once, the embedding of
// the prompt, the prefill, then per token one embedding and one language-model step. The
// counters give both, the share of time outside ONNX Runtime (target: under 5%) and the
// real-time factor.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench-utils.h"
#include "benchmark/benchmark.h"
#include "csrc/funasr-nano-tokenizer.h"
#include "csrc/lfr.h"
#include "csrc/model-session.h"
#include "csrc/offline-recognizer-funasr-nano-impl.h"
#include "csrc/offline-recognizer.h"
#include "csrc/onnx-utils.h"

namespace {

const std::string kDir = std::string(TRELVO_TEST_MODELS_DIR) + "/funasr-nano-bench-models/";
const std::string kTokenizer =
    std::string(TRELVO_TEST_MODELS_DIR) + "/funasr-nano-test-models/tokenizer";
constexpr int32_t kRate = 16000;
constexpr float kSeconds = 30;
constexpr int32_t kNewTokens = 128;
constexpr int64_t kHidden = 1024;
constexpr int64_t kMaxTotalLen = 1024;
constexpr int64_t kKvHeads = 8;
constexpr int64_t kHeadDim = 128;
constexpr int32_t kLayers = 2;

// The bare networks, run as the recognizer runs them, on inputs of the same shapes.
class BareNetworks {
 public:
  BareNetworks(int32_t threads, std::vector<float> stacked, int64_t context_len)
      : adaptor_(kDir + "adaptor.onnx", threads, "cpu", false),
        embedding_(kDir + "embedding.onnx", threads, "cpu", false),
        llm_(kDir + "llm.onnx", threads, "cpu", false),
        stacked_(std::move(stacked)),
        context_len_(context_len),
        ids_(context_len, 1),
        embeds_(context_len * kHidden, 0.01f),
        mask_(kMaxTotalLen, 1),
        cache_(kMaxTotalLen * kKvHeads * kHeadDim, 0.0f) {}

  // The adaptor, the prompt's embedding and prefill, then `steps` one-token steps.
  void Run(int32_t steps) {
    const auto rows = static_cast<int64_t>(stacked_.size()) / 560;
    Runs(&adaptor_, trelvo::TensorOver(&stacked_, {1, rows, 560}));
    Runs(&embedding_, trelvo::TensorOver(&ids_, {1, context_len_}));
    Llm(context_len_, context_len_, 0);
    std::vector<int64_t> one = {1};
    for (int32_t j = 1; j <= steps; ++j) {
      Runs(&embedding_, trelvo::TensorOver(&one, {1, 1}));
      Llm(1, context_len_ + j + 1, context_len_ + j);
    }
  }

 private:
  static void Runs(trelvo::ModelSession *s, Ort::Value input) {
    std::vector<Ort::Value> inputs;
    inputs.push_back(std::move(input));
    benchmark::DoNotOptimize(s->Run(inputs));
  }

  void Llm(int64_t s, int64_t mask_len, int64_t first_position) {
    std::vector<int64_t> positions(s);
    for (int64_t i = 0; i < s; ++i) positions[i] = first_position + i;
    std::vector<Ort::Value> inputs;
    inputs.push_back(trelvo::TensorOver(embeds_.data(), {1, s, kHidden}));
    inputs.push_back(trelvo::TensorOver(mask_.data(), {1, mask_len}));
    inputs.push_back(trelvo::TensorOver(&positions, {s}));
    for (int32_t i = 0; i < 2 * kLayers; ++i) {
      inputs.push_back(trelvo::TensorOver(&cache_, {1, kMaxTotalLen, kKvHeads, kHeadDim}));
    }
    benchmark::DoNotOptimize(llm_.Run(inputs));
  }

  trelvo::ModelSession adaptor_, embedding_, llm_;
  std::vector<float> stacked_;
  int64_t context_len_;
  std::vector<int64_t> ids_;
  std::vector<float> embeds_;
  std::vector<int64_t> mask_;
  std::vector<float> cache_;
};

void BM_FunASRNanoDecodeStreams(benchmark::State &state) {
  const auto threads = static_cast<int32_t>(state.range(0));
  trelvo::OfflineRecognizerConfig config;
  auto &f = config.model_config.funasr_nano;
  f.encoder_adaptor = kDir + "adaptor.onnx";
  f.llm = kDir + "llm.onnx";
  f.embedding = kDir + "embedding.onnx";
  f.tokenizer = kTokenizer;
  f.max_new_tokens = kNewTokens;
  config.model_config.num_threads = threads;
  const trelvo::OfflineRecognizer recognizer(config);

  const std::vector<float> audio = trelvo::bench::NoisyTone(1, kSeconds, kRate);
  std::unique_ptr<trelvo::OfflineStream> stream = recognizer.CreateStream();
  stream->AcceptWaveform(kRate, audio.data(), static_cast<int32_t>(audio.size()));
  trelvo::OfflineStream *ptr = stream.get();

  std::vector<float> stacked =
      trelvo::ApplyLfrWithoutPadding(stream->GetFrames(), stream->FeatureDim(), 7, 6);
  const auto rows = static_cast<int32_t>(stacked.size() / 560);
  trelvo::FunASRNanoTokenizer tokenizer;
  tokenizer.Init(kTokenizer);
  const int64_t context_len =
      trelvo::BuildPromptTokenIds(&tokenizer, f.system_prompt, f.user_prompt, rows).ids.size();
  BareNetworks bare(threads, std::move(stacked), context_len);

  recognizer.DecodeStreams(&ptr, 1);
  const size_t tokens = stream->GetResult().tokens.size();
  // One language-model run per token, one more when the text ended before the limit.
  const auto steps = static_cast<int32_t>(tokens == kNewTokens ? tokens - 1 : tokens);

  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["context"] = static_cast<double>(context_len);
  trelvo::bench::TimeAgainstBareNetworks(
      state, [&] { recognizer.DecodeStreams(&ptr, 1); }, [&] { bare.Run(steps); }, kSeconds);
}
BENCHMARK(BM_FunASRNanoDecodeStreams)
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
