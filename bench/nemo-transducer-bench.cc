// Cost of the NeMo transducer recognizer on a model of realistic size (about 19.5 million
// encoder weights, a two-layer prediction network of 640, 1025 tokens; plain and TDT):
//
// - BM_NeMoTransducerDecodeStreams: one minute of audio (four streams of 15 s, one padded
//   batch) with greedy search and with modified beam search of 4 paths, on 1 and 4
//   threads. Each iteration times the whole DecodeStreams call and the part of it spent
//   inside ONNX Runtime runs of the three networks; the counters give both, the share
//   outside (targets: under 5% for greedy search, under 15% for the beam search), the
//   real-time factor and the number of tokens.
// - BM_NeMoBeamOverGreedy: the same minute decoded by both searches in turn on one
//   thread; beam_over_greedy is the decoding CPU of the beam search of 4 paths over that
//   of greedy search (target: at most 3).
// - BM_NeMoThreads: the same minute on 4 threads and on 1 in turn; threads4_over_1 is the
//   ratio of their wall times (target for the beam search of 4 paths: at most 1; greedy
//   search, whose time is mostly the encoder's, shows what the machine's load makes of
//   the encoder's threads).
// - BM_NeMoBeamPaths: one stream of 1 s decoded by the beam search with 128 paths and
//   with 16 in turn; paths128_over_16 is the ratio of their decoding CPU (target: at most
//   12), runs128_over_16 that of their network runs.
// - BM_NeMoOneRowNetworks: the minute decoded by the beam search of 4 paths on one thread
//   with the prediction network and joiner exported for one path (a fixed batch of 1,
//   run a row at a time) and with the batched ones in turn; one_row_over_batched is the
//   ratio of their decoding CPU, runs_one_row_over_batched that of their network runs.
//   BM_NeMoTransducerDecodeStreams with one_row=1 gives the share of that search's time
//   spent outside its network runs.
//
// Every ratio is the median of the ratios of the iterations, each of which runs both
// sides one after the other, so that the load of a shared machine weighs on both alike.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench-utils.h"
#include "benchmark/benchmark.h"
#include "csrc/offline-recognizer-transducer-nemo-impl.h"

namespace {

const std::string kDir = std::string(TRELVO_TEST_MODELS_DIR) + "/nemo-transducer-bench-models/";
constexpr int32_t kRate = 16000;
constexpr int32_t kStreams = 4;
constexpr float kSecondsPerStream = 15;

using trelvo::OfflineRecognizerTransducerNeMoImpl;

// With `one_row`, the prediction network and joiner exported for a batch of 1.
std::unique_ptr<OfflineRecognizerTransducerNeMoImpl> Recognizer(bool tdt, bool beam,
                                                                int32_t threads, int32_t paths = 4,
                                                                bool one_row = false) {
  const std::string variant = one_row ? "-batch1.onnx" : ".onnx";
  trelvo::OfflineRecognizerConfig config;
  config.model_config.transducer.encoder_filename =
      kDir + (tdt ? "tdt-encoder.onnx" : "encoder.onnx");
  config.model_config.transducer.decoder_filename = kDir + "decoder" + variant;
  config.model_config.transducer.joiner_filename = kDir + (tdt ? "tdt-joiner" : "joiner") + variant;
  config.model_config.tokens = kDir + "tokens.txt";
  config.model_config.num_threads = threads;
  config.decoding_method = beam ? "modified_beam_search" : "greedy_search";
  config.max_active_paths = paths;
  return std::make_unique<OfflineRecognizerTransducerNeMoImpl>(config);
}

// The tokens of the results of `streams`.
size_t Tokens(const trelvo::bench::Streams &streams) {
  size_t tokens = 0;
  for (const auto *s : streams.ptrs) tokens += s->GetResult().tokens.size();
  return tokens;
}

double WallSeconds() {
  return std::chrono::duration<double>(trelvo::bench::Clock::now().time_since_epoch()).count();
}

// One side of a paired measurement: a recognizer, its streams of noisy tones, decoded in
// one call, and the name of its counters.
struct Decoding {
  std::unique_ptr<OfflineRecognizerTransducerNeMoImpl> recognizer;
  trelvo::bench::Streams streams;
  std::string name;

  Decoding(std::unique_ptr<OfflineRecognizerTransducerNeMoImpl> r, int32_t n, float seconds,
           std::string name)
      : recognizer(std::move(r)),
        streams(trelvo::bench::MakeStreams(*recognizer, n, kRate, seconds)),
        name(std::move(name)) {}

  void Run() const {
    std::vector<trelvo::OfflineStream *> ptrs = streams.ptrs;
    recognizer->DecodeStreams(ptrs.data(), static_cast<int32_t>(ptrs.size()));
  }
};

// Runs `a` and then `b` once per iteration (after one untimed call of each), each timed
// with `seconds` (CPU or wall), and reports: the median of each side's time in ms
// (<name>_ms), its network runs per call (<name>_runs), the median of the ratios a / b of
// the iterations as `ratio`, that of the network runs as `runs_ratio` (when not empty),
// and load1.
void PairedRatio(benchmark::State &state, const Decoding &a, const Decoding &b, double (*seconds)(),
                 const std::string &ratio, const std::string &runs_ratio = "") {
  a.Run();
  b.Run();
  std::vector<double> ta, tb, ratios;
  double runs_a = 0, runs_b = 0;
  const auto time = [seconds](const Decoding &side, double *runs) {
    const int64_t before = trelvo::ModelSession::TotalStats().runs;
    const double t0 = seconds();
    side.Run();
    const double t = seconds() - t0;
    *runs = static_cast<double>(trelvo::ModelSession::TotalStats().runs - before);
    return t;
  };
  for (auto _ : state) {
    ta.push_back(time(a, &runs_a));
    tb.push_back(time(b, &runs_b));
    ratios.push_back(ta.back() / tb.back());
    state.SetIterationTime(ta.back() + tb.back());
  }
  state.counters[a.name + "_ms"] = 1000 * trelvo::bench::Median(&ta);
  state.counters[b.name + "_ms"] = 1000 * trelvo::bench::Median(&tb);
  state.counters[a.name + "_runs"] = runs_a;
  state.counters[b.name + "_runs"] = runs_b;
  state.counters[ratio] = trelvo::bench::Median(&ratios);
  if (!runs_ratio.empty()) state.counters[runs_ratio] = runs_a / runs_b;
  trelvo::bench::ReportLoad(state);
}

// Three iterations, each reporting the time it measured, in milliseconds.
void Settings(benchmark::internal::Benchmark *b) {
  b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}

// Arguments: TDT model (0 or 1), modified beam search (0 or 1), threads, networks
// exported for one path (0 or 1).
void BM_NeMoTransducerDecodeStreams(benchmark::State &state) {
  const Decoding d(Recognizer(state.range(0) != 0, state.range(1) != 0,
                              static_cast<int32_t>(state.range(2)), 4, state.range(3) != 0),
                   kStreams, kSecondsPerStream, "");
  trelvo::bench::MeasureDecode(
      state, [&d] { d.Run(); }, kStreams * kSecondsPerStream);
  state.counters["tokens"] = static_cast<double>(Tokens(d.streams));
}
BENCHMARK(BM_NeMoTransducerDecodeStreams)
    ->ArgNames({"tdt", "beam", "threads", "one_row"})
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 4}, {0}})
    // The beam search, which batches its paths, on networks that take one row per run.
    ->ArgsProduct({{0, 1}, {1}, {1}, {1}})
    ->Apply(Settings);

// Argument: TDT model (0 or 1).
void BM_NeMoBeamOverGreedy(benchmark::State &state) {
  const bool tdt = state.range(0) != 0;
  PairedRatio(state, Decoding(Recognizer(tdt, true, 1), kStreams, kSecondsPerStream, "beam"),
              Decoding(Recognizer(tdt, false, 1), kStreams, kSecondsPerStream, "greedy"),
              trelvo::bench::ProcessCpuSeconds, "beam_over_greedy", "runs_beam_over_greedy");
}
BENCHMARK(BM_NeMoBeamOverGreedy)->ArgName("tdt")->Arg(0)->Arg(1)->Apply(Settings);

// Arguments: TDT model (0 or 1), modified beam search (0 or 1).
void BM_NeMoThreads(benchmark::State &state) {
  const bool tdt = state.range(0) != 0;
  const bool beam = state.range(1) != 0;
  PairedRatio(state, Decoding(Recognizer(tdt, beam, 4), kStreams, kSecondsPerStream, "t4"),
              Decoding(Recognizer(tdt, beam, 1), kStreams, kSecondsPerStream, "t1"), WallSeconds,
              "threads4_over_1");
}
BENCHMARK(BM_NeMoThreads)
    ->ArgNames({"tdt", "beam"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Apply(Settings);

// Argument: TDT model (0 or 1).
void BM_NeMoBeamPaths(benchmark::State &state) {
  const bool tdt = state.range(0) != 0;
  PairedRatio(state, Decoding(Recognizer(tdt, true, 1, 128), 1, 1, "p128"),
              Decoding(Recognizer(tdt, true, 1, 16), 1, 1, "p16"), trelvo::bench::ProcessCpuSeconds,
              "paths128_over_16", "runs128_over_16");
}
BENCHMARK(BM_NeMoBeamPaths)->ArgName("tdt")->Arg(0)->Arg(1)->Apply(Settings);

// Argument: TDT model (0 or 1).
void BM_NeMoOneRowNetworks(benchmark::State &state) {
  const bool tdt = state.range(0) != 0;
  PairedRatio(
      state, Decoding(Recognizer(tdt, true, 1, 4, true), kStreams, kSecondsPerStream, "one_row"),
      Decoding(Recognizer(tdt, true, 1), kStreams, kSecondsPerStream, "batched"),
      trelvo::bench::ProcessCpuSeconds, "one_row_over_batched", "runs_one_row_over_batched");
}
BENCHMARK(BM_NeMoOneRowNetworks)->ArgName("tdt")->Arg(0)->Arg(1)->Apply(Settings);

}  // namespace

BENCHMARK_MAIN();
