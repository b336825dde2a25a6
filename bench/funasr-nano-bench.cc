// Cost of everything the FunASR-nano recognizer does around its three networks: 30 s of
// audio decoded with networks of realistic width (language model of width 1024 with a
// vocabulary of 151936, two layers, a cache of 1024 positions), 128 new tokens. Each
// iteration times the whole DecodeStreams call and, separately, the same sequence of
// bare ONNX Runtime runs on inputs of the same shapes: the adaptor once, the embedding of
// the prompt, the prefill, then per token one embedding and one language-model step
// (outputs bound to buffers allocated once, as the recognizer binds them). The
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
constexpr int64_t kVocab = 151936;

// The bare networks, run as the recognizer runs them on the same values: the prompt's
// ids with the audio rows spliced in for the prefill, and a cache that holds the
// prefill's keys and values for the steps (values decide how fast some kernels run).
class BareNetworks {
 public:
  BareNetworks(int32_t threads, std::vector<float> stacked,
               const trelvo::FunASRNanoPromptIds &prompt)
      : adaptor_(kDir + "adaptor.onnx", threads, "cpu", false),
        embedding_(kDir + "embedding.onnx", threads, "cpu", false),
        llm_(kDir + "llm.onnx", threads, "cpu", false),
        stacked_(std::move(stacked)),
        ids_(prompt.ids),
        context_len_(static_cast<int64_t>(ids_.size())),
        mask_(kMaxTotalLen, 1),
        cache_(2 * kLayers, std::vector<float>(kMaxTotalLen * kRow, 0.0f)),
        step_logits_(kVocab),
        step_deltas_(2 * kLayers, std::vector<float>(kRow)) {
    std::vector<Ort::Value> embeds =
        Runs(&embedding_, trelvo::TensorOver(&ids_, {1, context_len_}));
    const float *tokens = embeds[0].GetTensorData<float>();
    embeds_.assign(tokens, tokens + context_len_ * kHidden);
    std::vector<Ort::Value> audio = Runs(&adaptor_, Stacked());
    const float *rows = audio[0].GetTensorData<float>();
    std::copy_n(rows, prompt.audio_len * kHidden, embeds_.begin() + prompt.prefix_len * kHidden);
    std::vector<Ort::Value> out = Llm(context_len_, context_len_, 0);
    for (int32_t i = 0; i < 2 * kLayers; ++i) {
      std::copy_n(out[1 + i].GetTensorData<float>(), context_len_ * kRow, cache_[i].begin());
    }
  }

  // The adaptor, the prompt's embedding and prefill, then `steps` one-token steps.
  void Run(int32_t steps) {
    benchmark::DoNotOptimize(Runs(&adaptor_, Stacked()));
    benchmark::DoNotOptimize(Runs(&embedding_, trelvo::TensorOver(&ids_, {1, context_len_})));
    benchmark::DoNotOptimize(Llm(context_len_, context_len_, 0));
    std::vector<float> step_embeds(embeds_.end() - kHidden, embeds_.end());
    std::vector<int64_t> one = {ids_.back()};
    for (int32_t j = 1; j <= steps; ++j) {
      benchmark::DoNotOptimize(Runs(&embedding_, trelvo::TensorOver(&one, {1, 1})));
      Step(&step_embeds, context_len_ + j + 1, context_len_ + j);
    }
  }

 private:
  static constexpr int64_t kRow = kKvHeads * kHeadDim;

  Ort::Value Stacked() {
    const auto rows = static_cast<int64_t>(stacked_.size()) / 560;
    return trelvo::TensorOver(&stacked_, {1, rows, 560});
  }

  static std::vector<Ort::Value> Runs(trelvo::ModelSession *s, Ort::Value input) {
    std::vector<Ort::Value> inputs;
    inputs.push_back(std::move(input));
    return s->Run(inputs);
  }

  std::vector<Ort::Value> LlmInputs(float *embeds, int64_t s, int64_t mask_len,
                                    std::vector<int64_t> *positions) {
    std::vector<Ort::Value> inputs;
    inputs.push_back(trelvo::TensorOver(embeds, {1, s, kHidden}));
    inputs.push_back(trelvo::TensorOver(mask_.data(), {1, mask_len}));
    inputs.push_back(trelvo::TensorOver(positions, {s}));
    for (std::vector<float> &c : cache_) {
      inputs.push_back(trelvo::TensorOver(&c, {1, kMaxTotalLen, kKvHeads, kHeadDim}));
    }
    return inputs;
  }

  // The prefill: a plain run.
  std::vector<Ort::Value> Llm(int64_t s, int64_t mask_len, int64_t first_position) {
    std::vector<int64_t> positions(s);
    for (int64_t i = 0; i < s; ++i) positions[i] = first_position + i;
    return llm_.Run(LlmInputs(embeds_.data(), s, mask_len, &positions));
  }

  // A one-token step, written into buffers allocated once as the recognizer's are.
  void Step(std::vector<float> *embeds, int64_t mask_len, int64_t position) {
    std::vector<int64_t> positions = {position};
    std::vector<Ort::Value> outputs;
    outputs.push_back(trelvo::TensorOver(&step_logits_, {1, 1, kVocab}));
    for (std::vector<float> &d : step_deltas_) {
      outputs.push_back(trelvo::TensorOver(&d, {1, 1, kKvHeads, kHeadDim}));
    }
    llm_.RunInto(LlmInputs(embeds->data(), 1, mask_len, &positions), &outputs);
  }

  trelvo::ModelSession adaptor_, embedding_, llm_;
  std::vector<float> stacked_;
  std::vector<int64_t> ids_;
  int64_t context_len_;
  std::vector<float> embeds_;
  std::vector<int64_t> mask_;
  std::vector<std::vector<float>> cache_;  // per layer the key, then the value
  std::vector<float> step_logits_;
  std::vector<std::vector<float>> step_deltas_;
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
  const trelvo::FunASRNanoPromptIds prompt =
      trelvo::BuildPromptTokenIds(&tokenizer, f.system_prompt, f.user_prompt, rows);
  BareNetworks bare(threads, std::move(stacked), prompt);

  recognizer.DecodeStreams(&ptr, 1);
  const size_t tokens = stream->GetResult().tokens.size();
  // One language-model run per token, one more when the text ended before the limit.
  const auto steps = static_cast<int32_t>(tokens == kNewTokens ? tokens - 1 : tokens);

  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["context"] = static_cast<double>(prompt.ids.size());
  std::vector<double> decode, run;
  trelvo::bench::TimeAlternately(
      state, [&] { recognizer.DecodeStreams(&ptr, 1); }, [&] { bare.Run(steps); }, &decode, &run);
  trelvo::bench::ReportMedians(state, std::move(decode), std::move(run), kSeconds);
}
BENCHMARK(BM_FunASRNanoDecodeStreams)
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
