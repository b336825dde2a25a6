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

// The network's own inputs for the streams' features: the transposed padded batch and
// the lengths, as the NeMo family hands them to ONNX Runtime.
std::vector<Ort::Value> NetworkInputs(const std::vector<std::unique_ptr<trelvo::OfflineStream>> &ss,
                                      std::vector<float> *x, std::vector<int64_t> *lengths) {
  const int64_t dim = ss[0]->FeatureDim();
  std::vector<std::vector<float>> frames;
  int64_t max_frames = 0;
  for (const auto &s : ss) {
    frames.push_back(s->GetFrames());
    lengths->push_back(static_cast<int64_t>(frames.back().size()) / dim);
    max_frames = std::max(max_frames, lengths->back());
  }
  x->assign(ss.size() * dim * max_frames, -23.02585f);
  for (size_t n = 0; n < ss.size(); ++n) {
    for (int64_t t = 0; t < (*lengths)[n]; ++t) {
      for (int64_t d = 0; d < dim; ++d) {
        (*x)[(n * dim + d) * max_frames + t] = frames[n][t * dim + d];
      }
    }
  }
  const auto info = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  const int64_t shape[] = {static_cast<int64_t>(ss.size()), dim, max_frames};
  const int64_t n = static_cast<int64_t>(ss.size());
  std::vector<Ort::Value> inputs;
  inputs.push_back(Ort::Value::CreateTensor<float>(info, x->data(), x->size(), shape, 3));
  inputs.push_back(
      Ort::Value::CreateTensor<int64_t>(info, lengths->data(), lengths->size(), &n, 1));
  return inputs;
}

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
  const std::vector<Ort::Value> inputs = NetworkInputs(streams.streams, &x, &lengths);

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
