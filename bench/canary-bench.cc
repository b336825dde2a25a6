// Cost of everything the Canary recognizer does around its networks: a model with the
// shapes of a small multitask export (4 decoder layers of width 1024, 5248 tokens) decodes
// 30 s of audio into 150 tokens (one encoder run, then one decoder run per prompt token
// and per generated token, states fed back). Each iteration times the whole DecodeStreams
// call and the part of it spent inside ONNX Runtime; the counters give both, the share
// outside (target: under 5%) and the real-time factor, for 1 and 4 threads.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench-utils.h"
#include "benchmark/benchmark.h"
#include "csrc/offline-recognizer.h"

namespace {

const std::string kDir = std::string(TRELVO_TEST_MODELS_DIR) + "/canary-bench-models/";
constexpr int32_t kRate = 16000;
constexpr float kSeconds = 30;

void BM_CanaryDecodeStreams(benchmark::State &state) {
  trelvo::OfflineRecognizerConfig config;
  config.model_config.canary.encoder = kDir + "encoder.onnx";
  config.model_config.canary.decoder = kDir + "decoder.onnx";
  config.model_config.tokens = kDir + "tokens.txt";
  config.model_config.num_threads = static_cast<int32_t>(state.range(0));
  const trelvo::OfflineRecognizer recognizer(config);

  trelvo::bench::Streams streams = trelvo::bench::MakeStreams(recognizer, 1, kRate, kSeconds);
  trelvo::OfflineStream *ptr = streams.ptrs[0];
  trelvo::bench::MeasureDecode(
      state, [&] { recognizer.DecodeStreams(&ptr, 1); }, kSeconds);
  state.counters["tokens"] = static_cast<double>(ptr->GetResult().tokens.size());
}
BENCHMARK(BM_CanaryDecodeStreams)
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5);

}  // namespace

BENCHMARK_MAIN();
