// Cost of everything the Moonshine (both generations) and FireRedASR recognizers do
// around their networks: models of realistic size decode 30 s of audio until their
// token budget (encoder, then one decoder run per step with the caches passed on). Each
// iteration times the whole DecodeStreams call and the part of it spent inside ONNX
// Runtime; the counters give both, the share outside (target: under 5%), the network
// runs per call and the real-time factor, for 1 and 4 threads.
#include <cstdint>
#include <string>

#include "bench/bench-utils.h"
#include "benchmark/benchmark.h"
#include "csrc/offline-recognizer.h"

namespace {

const std::string kDir = std::string(TRELVO_TEST_MODELS_DIR) + "/seq2seq-bench-models/";
constexpr int32_t kRate = 16000;
constexpr float kSeconds = 30;

// Times DecodeStreams of `config` (with the benchmark's thread count) on one 30 s stream.
void Measure(benchmark::State &state, trelvo::OfflineRecognizerConfig config) {
  config.model_config.num_threads = static_cast<int32_t>(state.range(0));
  const trelvo::OfflineRecognizer recognizer(config);
  trelvo::bench::Streams streams = trelvo::bench::MakeStreams(recognizer, 1, kRate, kSeconds);
  trelvo::OfflineStream *ptr = streams.ptrs[0];
  trelvo::bench::MeasureDecode(
      state, [&] { recognizer.DecodeStreams(&ptr, 1); }, kSeconds);
  state.counters["tokens"] = static_cast<double>(ptr->GetResult().tokens.size());
}

void BM_MoonshineV1(benchmark::State &state) {
  trelvo::OfflineRecognizerConfig config;
  config.model_config.tokens = kDir + "moonshine-tokens.txt";
  auto &m = config.model_config.moonshine;
  m.preprocessor = kDir + "moonshine-preprocess.onnx";
  m.encoder = kDir + "moonshine-encode.onnx";
  m.uncached_decoder = kDir + "moonshine-uncached-decode.onnx";
  m.cached_decoder = kDir + "moonshine-cached-decode.onnx";
  Measure(state, config);
}

void BM_MoonshineV2(benchmark::State &state) {
  trelvo::OfflineRecognizerConfig config;
  config.model_config.tokens = kDir + "moonshine-v2-tokens.txt";
  auto &m = config.model_config.moonshine;
  m.encoder = kDir + "moonshine-v2-encoder.onnx";
  m.merged_decoder = kDir + "moonshine-v2-merged-decoder.onnx";
  Measure(state, config);
}

void BM_FireRedAsr(benchmark::State &state) {
  trelvo::OfflineRecognizerConfig config;
  config.model_config.tokens = kDir + "fire-red-asr-tokens.txt";
  auto &m = config.model_config.fire_red_asr;
  m.encoder = kDir + "fire-red-asr-encoder.onnx";
  m.decoder = kDir + "fire-red-asr-decoder.onnx";
  Measure(state, config);
}

// Medians of five iterations after one to warm up: on a machine shared with other work a
// few slow iterations would otherwise decide the share.
BENCHMARK(BM_MoonshineV1)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoonshineV2)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FireRedAsr)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
