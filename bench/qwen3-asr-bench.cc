// Cost of everything the Qwen3-ASR recognizer does around its networks: networks of
// realistic size (bench/qwen3-asr-bench-models.py: Qwen3-0.6B decoder layers, two of
// them, its full vocabulary) transcribe 30 s of audio into a 100-token answer (conv front
// end, encoder, the prompt, one decoder run per answer token). Each iteration times
// DecodeStreams and the part of it spent inside ONNX Runtime; the counters give both,
// the share outside (target: under 5%) and the real-time factor, for 1 and 4 threads.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench-utils.h"
#include "benchmark/benchmark.h"
#include "csrc/offline-recognizer-qwen3-asr-impl.h"

namespace {

const std::string kDir = std::string(TRELVO_TEST_MODELS_DIR) + "/qwen3-asr-bench-models/";
constexpr int32_t kRate = 16000;
constexpr float kSeconds = 30;
constexpr size_t kAnswerTokens = 100;  // what the benchmark decoder answers

void BM_Qwen3AsrDecodeStreams(benchmark::State &state) {
  trelvo::OfflineRecognizerConfig config;
  trelvo::OfflineQwen3ASRModelConfig &q = config.model_config.qwen3_asr;
  q.conv_frontend = kDir + "conv_frontend.onnx";
  q.encoder = kDir + "encoder.onnx";
  q.decoder = kDir + "decoder.onnx";
  q.tokenizer = kDir + "tokenizer";
  config.model_config.num_threads = static_cast<int32_t>(state.range(0));
  const trelvo::OfflineRecognizerQwen3ASRImpl recognizer(config);

  const std::vector<float> audio = trelvo::bench::NoisyTone(0, kSeconds, kRate);
  std::unique_ptr<trelvo::OfflineStream> stream = recognizer.CreateStream();
  stream->AcceptWaveform(kRate, audio.data(), static_cast<int32_t>(audio.size()));
  trelvo::OfflineStream *ptr = stream.get();
  trelvo::bench::MeasureDecode(
      state, [&] { recognizer.DecodeStreams(&ptr, 1); }, kSeconds);
  const size_t tokens = stream->GetResult().tokens.size();
  if (tokens != kAnswerTokens) {
    state.SkipWithError("the answer does not have the benchmark decoder's length");
  }
  state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_Qwen3AsrDecodeStreams)
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

}  // namespace

BENCHMARK_MAIN();
