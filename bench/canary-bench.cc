// Cost of everything the Canary recognizer does around its networks: a model with the
// shapes of a small multitask export (4 decoder layers of width 1024, 5248 tokens) decodes
// 30 s of audio into 150 tokens. Each iteration times the whole DecodeStreams call and,
// separately, the bare network runs it needs (one encoder run, then one decoder run per
// prompt token and per generated token, states fed back) on the same features. The
// counters give both, the share of time spent outside ONNX Runtime (target: under 5%) and
// the real-time factor, for 1 and 4 threads.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench-utils.h"
#include "benchmark/benchmark.h"
#include "csrc/model-session.h"
#include "csrc/offline-recognizer.h"
#include "csrc/onnx-utils.h"

namespace {

const std::string kDir = std::string(TRELVO_TEST_MODELS_DIR) + "/canary-bench-models/";
constexpr int32_t kRate = 16000;
constexpr float kSeconds = 30;
constexpr int32_t kPromptLength = 9;
constexpr int32_t kLayers = 4;
constexpr int64_t kHidden = 1024;

// The networks alone: the runs the recognizer makes for `frames` (feature-major rows of
// `dim` values) and `num_decoder_runs` decoder steps.
class BareNetworks {
 public:
  BareNetworks(int32_t threads, std::vector<float> frames, int64_t dim)
      : encoder_(kDir + "encoder.onnx", threads, "cpu", false),
        decoder_(kDir + "decoder.onnx", threads, "cpu", false),
        frames_(std::move(frames)),
        dim_(dim),
        num_frames_(static_cast<int64_t>(frames_.size()) / dim) {}

  void Run(int32_t num_decoder_runs) {
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
    const std::array<int64_t, 3> shape = {1, num_frames_, dim_};
    const std::array<int64_t, 1> one = {1};
    std::vector<Ort::Value> inputs;
    inputs.push_back(Ort::Value::CreateTensor(memory, frames_.data(), frames_.size(), shape.data(),
                                              shape.size()));
    inputs.push_back(Ort::Value::CreateTensor(memory, &num_frames_, 1, one.data(), one.size()));
    std::vector<Ort::Value> enc = encoder_.Run(inputs);

    std::vector<Ort::Value> states;
    const std::array<int64_t, 3> empty = {1, 0, kHidden};
    for (int32_t l = 0; l < kLayers; ++l) {
      states.push_back(
          Ort::Value::CreateTensor<float>(encoder_.Allocator(), empty.data(), empty.size()));
    }
    std::array<int32_t, 2> token = {0, 0};
    const std::array<int64_t, 2> token_shape = {1, 2};
    for (int32_t i = 0; i < num_decoder_runs; ++i) {
      token[1] = i;
      std::vector<Ort::Value> in;
      in.push_back(Ort::Value::CreateTensor(memory, token.data(), token.size(), token_shape.data(),
                                            token_shape.size()));
      for (Ort::Value &s : states) in.push_back(std::move(s));
      in.push_back(trelvo::View(&enc[0]));
      in.push_back(trelvo::View(&enc[2]));
      std::vector<Ort::Value> out = decoder_.Run(in);
      states.clear();
      for (size_t k = 1; k < out.size(); ++k) states.push_back(std::move(out[k]));
    }
  }

 private:
  trelvo::ModelSession encoder_;
  trelvo::ModelSession decoder_;
  std::vector<float> frames_;
  int64_t dim_;
  int64_t num_frames_;
};

void BM_CanaryDecodeStreams(benchmark::State &state) {
  const auto threads = static_cast<int32_t>(state.range(0));
  trelvo::OfflineRecognizerConfig config;
  config.model_config.canary.encoder = kDir + "encoder.onnx";
  config.model_config.canary.decoder = kDir + "decoder.onnx";
  config.model_config.tokens = kDir + "tokens.txt";
  config.model_config.num_threads = threads;
  const trelvo::OfflineRecognizer recognizer(config);

  const std::vector<float> audio = trelvo::bench::NoisyTone(0, kSeconds, kRate);
  const std::unique_ptr<trelvo::OfflineStream> stream = recognizer.CreateStream();
  stream->AcceptWaveform(kRate, audio.data(), static_cast<int32_t>(audio.size()));
  trelvo::OfflineStream *ptr = stream.get();

  recognizer.DecodeStreams(&ptr, 1);
  const auto num_tokens = static_cast<int32_t>(stream->GetResult().tokens.size());
  // The prompt, then every generated token but the end token is fed back.
  BareNetworks bare(threads, stream->GetFrames(), stream->FeatureDim());

  std::vector<double> decode, run;
  trelvo::bench::TimeAlternately(
      state, [&] { recognizer.DecodeStreams(&ptr, 1); },
      [&] { bare.Run(kPromptLength + num_tokens); }, &decode, &run);
  state.counters["tokens"] = num_tokens;
  trelvo::bench::ReportMedians(state, decode, run, kSeconds);
}
BENCHMARK(BM_CanaryDecodeStreams)
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5);

}  // namespace

BENCHMARK_MAIN();
