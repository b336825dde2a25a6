// Cost of everything the Qwen3-ASR recognizer does around its networks: networks of
// realistic size (bench/qwen3-asr-bench-models.py: Qwen3-0.6B decoder layers, two of
// them, its full vocabulary) transcribe 30 s of audio into a 100-token answer. Each
// iteration times DecodeStreams and, separately, the same network runs made bare
// through ONNX Runtime (conv front end, encoder, the prompt, one run per answer token,
// with a cache that is never written). The counters give both, the share of the time
// spent outside ONNX Runtime (target: under 5%) and the real-time factor. The process
// holds both sets of networks: about 5 GB at its peak.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench-utils.h"
#include "benchmark/benchmark.h"
#include "csrc/feature-normalize.h"
#include "csrc/model-session.h"
#include "csrc/offline-recognizer-qwen3-asr-impl.h"
#include "csrc/onnx-utils.h"

namespace {

const std::string kDir = std::string(TRELVO_TEST_MODELS_DIR) + "/qwen3-asr-bench-models/";
constexpr int32_t kRate = 16000;
constexpr float kSeconds = 30;
constexpr int32_t kBins = 128;
constexpr size_t kAnswerTokens = 100;  // what the benchmark decoder answers
// The decoder's cache geometry: layers, capacity, key/value heads, head size.
constexpr int64_t kLayers = 2, kCache = 1024, kKvHeads = 8, kHeadDim = 128;

template <typename T, size_t N>
Ort::Value Host(std::vector<T> *data, const std::array<int64_t, N> &shape) {
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  return Ort::Value::CreateTensor<T>(memory, data->data(), data->size(), shape.data(), N);
}

// The recognizer's network runs for one utterance, made directly.
class BareNetworks {
 public:
  explicit BareNetworks(int32_t threads)
      : conv_(kDir + "conv_frontend.onnx", threads, "cpu", false),
        encoder_(kDir + "encoder.onnx", threads, "cpu", false),
        decoder_(kDir + "decoder.onnx", threads, "cpu", false) {
    const std::array<int64_t, 4> shape = {1, kCache, kKvHeads, kHeadDim};
    for (int64_t i = 0; i < 2 * kLayers; ++i) {
      cache_.push_back(Ort::Value::CreateTensor<float>(allocator_, shape.data(), shape.size()));
      float *p = cache_.back().GetTensorMutableData<float>();
      std::fill(p, p + kCache * kKvHeads * kHeadDim, 0.0f);
    }
  }

  // `features`: the normalised frames; `steps` decoder runs after the prompt.
  void Run(const trelvo::OfflineRecognizerQwen3ASRImpl &recognizer, std::vector<float> features,
           size_t steps) {
    const auto frames = static_cast<int64_t>(features.size() / kBins);
    std::vector<Ort::Value> conv_in;
    conv_in.push_back(Host(&features, std::array<int64_t, 3>{1, frames, kBins}));
    Ort::Value conv_out = std::move(conv_.Run(conv_in)[0]);
    const int64_t conv_frames = conv_out.GetTensorTypeAndShapeInfo().GetShape()[1];
    const auto valid = static_cast<int32_t>(std::min<int64_t>(
        conv_frames, trelvo::Qwen3ExpectedAudioTokens(static_cast<int32_t>(frames))));

    const std::array<int64_t, 2> mask_shape = {1, conv_frames};
    std::vector<Ort::Value> encoder_in;
    encoder_in.push_back(std::move(conv_out));
    encoder_in.push_back(Ort::Value::CreateTensor<bool>(allocator_, mask_shape.data(), 2));
    bool *mask = encoder_in.back().GetTensorMutableData<bool>();
    std::fill(mask, mask + conv_frames, false);
    std::fill(mask, mask + valid, true);
    Ort::Value audio = std::move(encoder_.Run(encoder_in)[0]);

    std::vector<int64_t> ids = recognizer.BuildPromptIds("", "", valid).ids;
    benchmark::DoNotOptimize(Decoder(&ids, 0, &audio));
    for (size_t i = 0; i < steps; ++i) {
      std::vector<int64_t> token = {ids.back()};
      benchmark::DoNotOptimize(Decoder(&token, static_cast<int64_t>(ids.size() + i), &audio));
    }
  }

 private:
  std::vector<Ort::Value> Decoder(std::vector<int64_t> *ids, int64_t first, Ort::Value *audio) {
    const auto n = static_cast<int64_t>(ids->size());
    ones_.assign(n, 1);
    positions_.resize(n);
    for (int64_t i = 0; i < n; ++i) positions_[i] = first + i;
    std::vector<Ort::Value> in;
    in.push_back(Host(ids, std::array<int64_t, 2>{1, n}));
    in.push_back(trelvo::View(audio));
    in.push_back(Host(&ones_, std::array<int64_t, 2>{1, n}));
    in.push_back(Host(&positions_, std::array<int64_t, 1>{n}));
    for (Ort::Value &c : cache_) in.push_back(trelvo::View(&c));
    return decoder_.Run(in);
  }

  Ort::AllocatorWithDefaultOptions allocator_;
  trelvo::ModelSession conv_, encoder_, decoder_;
  std::vector<Ort::Value> cache_;  // zeros: key and value of each layer
  std::vector<int64_t> ones_, positions_;
};

void BM_Qwen3AsrDecodeStreams(benchmark::State &state) {
  const auto threads = static_cast<int32_t>(state.range(0));
  trelvo::OfflineRecognizerConfig config;
  trelvo::OfflineQwen3ASRModelConfig &q = config.model_config.qwen3_asr;
  q.conv_frontend = kDir + "conv_frontend.onnx";
  q.encoder = kDir + "encoder.onnx";
  q.decoder = kDir + "decoder.onnx";
  q.tokenizer = kDir + "tokenizer";
  config.model_config.num_threads = threads;
  const trelvo::OfflineRecognizerQwen3ASRImpl recognizer(config);

  const std::vector<float> audio = trelvo::bench::NoisyTone(0, kSeconds, kRate);
  std::unique_ptr<trelvo::OfflineStream> stream = recognizer.CreateStream();
  stream->AcceptWaveform(kRate, audio.data(), static_cast<int32_t>(audio.size()));
  trelvo::OfflineStream *ptr = stream.get();
  std::vector<float> features = stream->GetFrames();
  trelvo::NormalizeWhisperLogMel(features.data(), static_cast<int32_t>(features.size() / kBins),
                                 kBins);
  BareNetworks bare(threads);

  recognizer.DecodeStreams(&ptr, 1);
  const size_t tokens = stream->GetResult().tokens.size();
  if (tokens != kAnswerTokens) {
    state.SkipWithError("the answer does not have the benchmark decoder's length");
    return;
  }

  std::vector<double> decode, run;
  // One decoder run per answer token: the last one gave the end of the answer.
  trelvo::bench::TimeAlternately(
      state, [&] { recognizer.DecodeStreams(&ptr, 1); },
      [&] { bare.Run(recognizer, features, tokens); }, &decode, &run);
  state.counters["tokens"] = static_cast<double>(tokens);
  // On a machine shared with other work the two timings of one iteration can meet
  // different loads: the share from the fastest runs of each is given too.
  const double decode_min = *std::min_element(decode.begin(), decode.end());
  const double run_min = *std::min_element(run.begin(), run.end());
  state.counters["outside_pct_min"] = 100 * (decode_min / run_min - 1);
  trelvo::bench::ReportMedians(state, decode, run, kSeconds);
}
BENCHMARK(BM_Qwen3AsrDecodeStreams)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

}  // namespace

BENCHMARK_MAIN();
