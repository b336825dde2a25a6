// Cost of everything the CTC recognizer does around the network: a NeMo-style model of
// about 3.4 million weights decodes one minute of audio (four streams of 15 s, one
// padded batch). Each iteration times the whole DecodeStreams call and, separately, one
// ONNX Runtime run of the same network on the same batch; the counters give both, their
// ratio (target: at most 1.05) and the real-time factor, for 1 and 4 threads.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench-utils.h"
#include "benchmark/benchmark.h"
#include "csrc/model-session.h"
#include "csrc/offline-recognizer.h"

namespace {

using trelvo::bench::Clock;
using trelvo::bench::Median;
using trelvo::bench::Seconds;

const std::string kDir = std::string(TRELVO_TEST_MODELS_DIR) + "/ctc-bench-model/";
constexpr int32_t kRate = 16000;
constexpr int32_t kStreams = 4;
constexpr float kSecondsPerStream = 15;

void BM_CtcDecodeStreams(benchmark::State &state) {
  const auto threads = static_cast<int32_t>(state.range(0));
  trelvo::OfflineRecognizerConfig config;
  config.model_config.nemo_ctc.model = kDir + "nemo-ctc-bench.onnx";
  config.model_config.tokens = kDir + "tokens.txt";
  config.model_config.num_threads = threads;
  const trelvo::OfflineRecognizer recognizer(config);

  trelvo::bench::Streams streams =
      trelvo::bench::MakeStreams(recognizer, kStreams, kRate, kSecondsPerStream);
  std::vector<trelvo::OfflineStream *> &ptrs = streams.ptrs;

  trelvo::ModelSession network(config.model_config.nemo_ctc.model, threads, "cpu", false);
  std::vector<float> x;
  std::vector<int64_t> lengths;
  const std::vector<Ort::Value> inputs =
      trelvo::bench::ChannelsFirstInputs(streams.streams, &x, &lengths);

  std::vector<double> decode, run;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    recognizer.DecodeStreams(ptrs.data(), kStreams);
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(network.Run(inputs));
    const auto t2 = Clock::now();
    decode.push_back(Seconds(t0, t1));
    run.push_back(Seconds(t1, t2));
    state.SetIterationTime(Seconds(t0, t1));
  }
  const double decode_median = Median(&decode), run_median = Median(&run);
  state.counters["decode_ms"] = 1000 * decode_median;
  state.counters["onnx_run_ms"] = 1000 * run_median;
  state.counters["ratio"] = decode_median / run_median;
  state.counters["rtf"] = decode_median / (kStreams * kSecondsPerStream);
}
BENCHMARK(BM_CtcDecodeStreams)->Apply(trelvo::bench::DecodeSettings);

}  // namespace

BENCHMARK_MAIN();
