// trelvo-offline with the bundled demo model (examples/demo-en-ctc) on long recordings,
// whole program runs as a user makes them, at one thread:
// - BM_LongAmongShort: one wave of 10 or 60 minutes (the held-out waves one after another)
//   with 20 short waves in one call, against the same waves in two calls (the long one
//   alone, then the short ones); wall time and peak resident memory of both, and their
//   ratios (target: at most 1.1). The two ways alternate, one of each per iteration.
// - BM_ProgramAgainstNetwork: the whole program on the 10-minute wave against one bare
//   ONNX Runtime run of the network on that wave's features (target: at most 1.05), and
//   the share of the program's time that the bare run does not account for; the
//   session's first run, which the program's only run is, is reported apart, and so are
//   the program's stages timed once in this process (reading, features, decoding and
//   the part of decoding outside ONNX Runtime).
// - BM_DecodingWindow: the program's decoding window (from "Started" to its results) on
//   the 10-minute wave, made as the program makes it in a new process each time, and
//   the share of it spent outside the network's run (target: at most 0.18), with the
//   shares of its stages.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench-utils.h"
#include "benchmark/benchmark.h"
#include "csrc/model-session.h"
#include "csrc/offline-recognizer.h"
#include "csrc/wave-reader.h"
#include "testing/test-utils.h"

extern char **environ;

namespace {

using trelvo::bench::Clock;
using trelvo::bench::Median;
using trelvo::bench::Seconds;

const std::string kModel = std::string(TRELVO_SOURCE_DIR) + "/examples/demo-en-ctc/";
constexpr int32_t kRate = 16000;
constexpr int32_t kShortWaves = 20;

std::string TestWave(int32_t i) {
  char name[16];
  std::snprintf(name, sizeof(name), "t%03d.wav", i);
  return kModel + "test/" + name;
}

// A wave of `minutes` made of the held-out waves one after another, written once.
std::string LongWave(int32_t minutes) {
  static const auto dir = std::make_unique<trelvo::testing::TempDir>();
  const std::string path = dir->File("long-" + std::to_string(minutes) + ".wav");
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
    return path;
  }
  std::vector<float> audio;
  const size_t size = static_cast<size_t>(minutes) * 60 * kRate;
  for (int32_t i = 0; audio.size() < size; i = (i + 1) % 60) {
    int32_t rate = 0;
    bool ok = false;
    const std::vector<float> wave = trelvo::ReadWave(TestWave(i), &rate, &ok);
    if (!ok || rate != kRate) std::abort();
    audio.insert(audio.end(), wave.begin(), wave.end());
  }
  audio.resize(size);
  trelvo::testing::WriteWave16(path, kRate, trelvo::testing::ToInt16(audio));
  return path;
}

struct Usage {
  double seconds = 0;
  double peak_mb = 0;  // largest resident set of the runs
};

// trelvo-offline on the demo model at one thread with `waves`, its output discarded.
Usage RunProgram(const std::vector<std::string> &waves) {
  std::vector<std::string> args = {TRELVO_OFFLINE_BIN, "--tokens=" + kModel + "tokens.txt",
                                   "--nemo-ctc-model=" + kModel + "model.onnx", "--num-threads=1"};
  args.insert(args.end(), waves.begin(), waves.end());
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto t1 = Clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, -1};
  return {Seconds(t0, t1), usage.ru_maxrss / 1024.0};
}

void BM_LongAmongShort(benchmark::State &state) {
  const auto minutes = static_cast<int32_t>(state.range(0));
  const std::string long_wave = LongWave(minutes);
  std::vector<std::string> shorts;
  for (int32_t i = 0; i < kShortWaves; ++i) shorts.push_back(TestWave(i));
  std::vector<std::string> all = shorts;
  all.insert(all.begin() + kShortWaves / 2, long_wave);

  std::vector<double> one_s, two_s, one_mb, two_mb, time_ratio, peak_ratio;
  for (auto _ : state) {
    const Usage one = RunProgram(all);
    const Usage alone = RunProgram({long_wave});
    const Usage rest = RunProgram(shorts);
    if (one.seconds < 0 || alone.seconds < 0 || rest.seconds < 0) {
      state.SkipWithError("trelvo-offline failed");
      return;
    }
    const Usage two = {alone.seconds + rest.seconds, std::max(alone.peak_mb, rest.peak_mb)};
    state.SetIterationTime(one.seconds);
    one_s.push_back(one.seconds);
    two_s.push_back(two.seconds);
    one_mb.push_back(one.peak_mb);
    two_mb.push_back(two.peak_mb);
    time_ratio.push_back(one.seconds / two.seconds);
    peak_ratio.push_back(one.peak_mb / two.peak_mb);
  }
  state.counters["one_call_s"] = Median(&one_s);
  state.counters["two_calls_s"] = Median(&two_s);
  state.counters["time_ratio"] = Median(&time_ratio);
  state.counters["one_call_peak_mb"] = Median(&one_mb);
  state.counters["two_calls_peak_mb"] = Median(&two_mb);
  state.counters["peak_ratio"] = Median(&peak_ratio);
  trelvo::bench::ReportLoad(state);
}
BENCHMARK(BM_LongAmongShort)
    ->ArgName("minutes")
    ->Arg(10)
    ->Arg(60)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The demo model at one thread, as RunProgram runs it.
trelvo::OfflineRecognizerConfig DemoConfig() {
  trelvo::OfflineRecognizerConfig config;
  config.model_config.nemo_ctc.model = kModel + "model.onnx";
  config.model_config.tokens = kModel + "tokens.txt";
  config.model_config.num_threads = 1;
  return config;
}

void BM_ProgramAgainstNetwork(benchmark::State &state) {
  const std::string wave = LongWave(10);
  const trelvo::OfflineRecognizerConfig config = DemoConfig();
  const trelvo::OfflineRecognizer recognizer(config);
  // The program's stages once in this process: reading the wave, the stream's features,
  // and the decoding call with the part of it inside ONNX Runtime (its session's first
  // run, as in the program).
  std::vector<std::unique_ptr<trelvo::OfflineStream>> streams;
  int32_t rate = 0;
  bool ok = false;
  std::vector<float> samples;
  state.counters["read_s"] =
      trelvo::bench::TimeCall([&] { samples = trelvo::ReadWave(wave, &rate, &ok); }).seconds;
  streams.push_back(recognizer.CreateStream());
  state.counters["features_s"] =
      trelvo::bench::TimeCall([&] {
        streams.back()->AcceptWaveform(rate, samples.data(), static_cast<int32_t>(samples.size()));
      }).seconds;
  trelvo::OfflineStream *ptr = streams.back().get();
  const trelvo::bench::Timing decode =
      trelvo::bench::TimeCall([&] { recognizer.DecodeStreams(&ptr, 1); });
  state.counters["decode_s"] = decode.seconds;
  state.counters["decode_outside_s"] = decode.seconds - decode.onnx_seconds;
  trelvo::ModelSession network(config.model_config.nemo_ctc.model, 1, "cpu", false);
  std::vector<float> x;
  std::vector<int64_t> lengths;
  const std::vector<Ort::Value> inputs = trelvo::bench::ChannelsFirstInputs(streams, &x, &lengths);
  // The first run of a session, as the program makes it: ONNX Runtime still grows its
  // buffers there.
  const auto t0 = Clock::now();
  benchmark::DoNotOptimize(network.Run(inputs));
  state.counters["onnx_first_run_s"] = Seconds(t0, Clock::now());

  std::vector<double> program, run, ratio;
  for (auto _ : state) {
    const Usage p = RunProgram({wave});
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(network.Run(inputs));
    const double r = Seconds(t0, Clock::now());
    if (p.seconds < 0) {
      state.SkipWithError("trelvo-offline failed");
      return;
    }
    state.SetIterationTime(p.seconds);
    program.push_back(p.seconds);
    run.push_back(r);
    ratio.push_back(p.seconds / r);
  }
  state.counters["program_s"] = Median(&program);
  state.counters["onnx_run_s"] = Median(&run);
  const double ratio_median = Median(&ratio);
  state.counters["ratio"] = ratio_median;
  state.counters["outside_pct"] = 100 * (1 - 1 / ratio_median);
  trelvo::bench::ReportLoad(state);
}
BENCHMARK(BM_ProgramAgainstNetwork)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);

// The stages of one decoding window, in seconds.
struct Window {
  double total = 0;
  double onnx = 0;  // inside the network's run
  double read = 0;
  double features = 0;
  double decode = 0;
};

// The decoding window of the program on `wave`, made in this process as the program makes
// it: the recognizer is built first (so that the network's one run is its session's
// first), then the window times reading the wave, the stream's features (the samples
// released after them, as the program's loop does) and the decoding call.
Window MeasureWindow(const std::string &wave) {
  const trelvo::OfflineRecognizer recognizer(DemoConfig());
  std::unique_ptr<trelvo::OfflineStream> stream;
  Window w;
  const auto t0 = Clock::now();
  {
    int32_t rate = 0;
    bool ok = false;
    std::vector<float> samples;
    w.read = trelvo::bench::TimeCall([&] { samples = trelvo::ReadWave(wave, &rate, &ok); }).seconds;
    if (!ok) std::abort();
    w.features =
        trelvo::bench::TimeCall([&] {
          stream = recognizer.CreateStream();
          stream->AcceptWaveform(rate, samples.data(), static_cast<int32_t>(samples.size()));
        }).seconds;
  }
  trelvo::OfflineStream *ptr = stream.get();
  const trelvo::bench::Timing decode =
      trelvo::bench::TimeCall([&] { recognizer.DecodeStreams(&ptr, 1); });
  w.total = Seconds(t0, Clock::now());
  w.onnx = decode.onnx_seconds;
  w.decode = decode.seconds;
  return w;
}

// The argument that makes this program measure one window and print it (see main).
constexpr char kWindowChild[] = "--decoding-window-of=";

// MeasureWindow in a new process of this program, as a fresh process of trelvo-offline
// makes it: a process that has freed large buffers before gets their memory back without
// the page faults that the program's first touch of it costs.
Window MeasureWindowInNewProcess(const std::string &wave) {
  const trelvo::testing::ProgramResult r =
      trelvo::testing::RunProgram("/proc/self/exe", {kWindowChild + wave});
  Window w;
  if (r.exit_status != 0 || std::sscanf(r.out.c_str(), "%lf %lf %lf %lf %lf", &w.total, &w.onnx,
                                        &w.read, &w.features, &w.decode) != 5) {
    return {};
  }
  return w;
}

// Each iteration measures one window in a new process. Counters, medians over the
// iterations: window_s, onnx_s (inside the network's run), outside_share (1 - onnx_s /
// window_s, taken within each window), and read_share, features_share and
// decode_outside_share (the decoding call outside the network), each a share of its window.
void BM_DecodingWindow(benchmark::State &state) {
  const std::string wave = LongWave(10);
  std::vector<double> window, onnx, outside, read, features, decode_outside;
  for (auto _ : state) {
    const Window w = MeasureWindowInNewProcess(wave);
    if (w.total <= 0) {
      state.SkipWithError("the window's process failed");
      return;
    }
    state.SetIterationTime(w.total);
    window.push_back(w.total);
    onnx.push_back(w.onnx);
    outside.push_back(1 - w.onnx / w.total);
    read.push_back(w.read / w.total);
    features.push_back(w.features / w.total);
    decode_outside.push_back((w.decode - w.onnx) / w.total);
  }
  state.counters["window_s"] = Median(&window);
  state.counters["onnx_s"] = Median(&onnx);
  state.counters["outside_share"] = Median(&outside);
  state.counters["read_share"] = Median(&read);
  state.counters["features_share"] = Median(&features);
  state.counters["decode_outside_share"] = Median(&decode_outside);
  trelvo::bench::ReportLoad(state);
}
BENCHMARK(BM_DecodingWindow)->Iterations(7)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

// With kWindowChild (from MeasureWindowInNewProcess): one window, printed as its total,
// network, reading, features and decoding seconds.
int main(int argc, char **argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (first.rfind(kWindowChild, 0) == 0) {
    const Window w = MeasureWindow(first.substr(sizeof(kWindowChild) - 1));
    std::printf("%.6f %.6f %.6f %.6f %.6f\n", w.total, w.onnx, w.read, w.features, w.decode);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
