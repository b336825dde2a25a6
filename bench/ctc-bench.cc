// Cost of everything the CTC recognizer does around the network: a NeMo-style model of
// about 3.4 million weights decodes one minute of audio (four streams of 15 s, one
// padded batch). Each iteration times the whole DecodeStreams call and the part of it
// spent inside ONNX Runtime; the counters give both, the share outside (target: under
// 5%) and the real-time factor, for 1 and 4 threads.
#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench-utils.h"
#include "benchmark/benchmark.h"
#include "csrc/offline-recognizer.h"

namespace {

const std::string kDir = std::string(TRELVO_TEST_MODELS_DIR) + "/ctc-bench-model/";
constexpr int32_t kRate = 16000;
constexpr int32_t kStreams = 4;
constexpr float kSecondsPerStream = 15;

void BM_CtcDecodeStreams(benchmark::State &state) {
  trelvo::OfflineRecognizerConfig config;
  config.model_config.nemo_ctc.model = kDir + "nemo-ctc-bench.onnx";
  config.model_config.tokens = kDir + "tokens.txt";
  config.model_config.num_threads = static_cast<int32_t>(state.range(0));
  const trelvo::OfflineRecognizer recognizer(config);

  trelvo::bench::Streams streams =
      trelvo::bench::MakeStreams(recognizer, kStreams, kRate, kSecondsPerStream);
  std::vector<trelvo::OfflineStream *> &ptrs = streams.ptrs;
  trelvo::bench::MeasureDecode(
      state, [&] { recognizer.DecodeStreams(ptrs.data(), kStreams); },
      kStreams * kSecondsPerStream);
}
BENCHMARK(BM_CtcDecodeStreams)->Apply(trelvo::bench::DecodeSettings);

}  // namespace

BENCHMARK_MAIN();
