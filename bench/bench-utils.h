// Helpers of the benchmarks that time a recognizer: wall-clock intervals, medians, a test
// signal in which no frame is silent, streams fed with it, the inputs of a network that
// reads its features channels first, the settings of the DecodeStreams benchmarks, and
// the timing of decoding calls against the time spent inside ONNX Runtime during them.
#ifndef TRELVO_BENCH_BENCH_UTILS_H_
#define TRELVO_BENCH_BENCH_UTILS_H_

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "benchmark/benchmark.h"
#include "csrc/model-session.h"
#include "csrc/offline-recognizer.h"
#include "csrc/offline-stream.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// CPU seconds of this process so far, all its threads together.
inline double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The median of a non-empty list (reordered). Benchmarks report medians: on a machine
// shared with other work a few slow iterations would otherwise decide the figures.
inline double Median(std::vector<double> *v) {
  std::nth_element(v->begin(), v->begin() + v->size() / 2, v->end());
  return (*v)[v->size() / 2];
}

// `seconds` of noise with a slowly moving tone at `rate` Hz, so that no frame is silent.
inline std::vector<float> NoisyTone(int32_t seed, float seconds, int32_t rate) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> x(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    x[i] = noise(rng) + 0.3f * static_cast<float>(std::sin(2 * M_PI * (300 + 50 * t) * t));
  }
  return x;
}

// The network's own inputs for the streams' features: the transposed padded batch and
// the lengths, as the NeMo CTC family hands them to ONNX Runtime (`x` and `lengths` hold
// the values).
inline std::vector<Ort::Value> ChannelsFirstInputs(
    const std::vector<std::unique_ptr<OfflineStream>> &ss, std::vector<float> *x,
    std::vector<int64_t> *lengths) {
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

// `n` streams of the recognizer, stream i fed NoisyTone(i, seconds, rate).
struct Streams {
  std::vector<std::unique_ptr<OfflineStream>> streams;
  std::vector<OfflineStream *> ptrs;
};

template <typename Recognizer = OfflineRecognizer>
Streams MakeStreams(const Recognizer &recognizer, int32_t n, int32_t rate, float seconds) {
  Streams ans;
  for (int32_t i = 0; i < n; ++i) {
    const std::vector<float> audio = NoisyTone(i, seconds, rate);
    ans.streams.push_back(recognizer.CreateStream());
    ans.streams.back()->AcceptWaveform(rate, audio.data(), static_cast<int32_t>(audio.size()));
    ans.ptrs.push_back(ans.streams.back().get());
  }
  return ans;
}

// The settings of the DecodeStreams benchmarks: 1 and 4 threads, the time each iteration
// reports, in milliseconds, for at least 3 s.
inline void DecodeSettings(benchmark::internal::Benchmark *b) {
  b->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);
}

// One timed call: its wall time and the ONNX Runtime runs made during it with the time
// spent inside them and the wall time from the start of the first to the end of the last.
struct Timing {
  double seconds = 0;
  double onnx_seconds = 0;
  int64_t onnx_runs = 0;
  double onnx_span_seconds = 0;
};

// Times `f`; the process's run totals (ModelSession::TotalStats) start again from zero.
template <typename F>
Timing TimeCall(const F &f) {
  ModelSession::ResetTotalStats();
  const auto t0 = Clock::now();
  f();
  const double seconds = Seconds(t0, Clock::now());
  const RunStats runs = ModelSession::TotalStats();
  return {seconds, runs.seconds, runs.runs, runs.span_seconds};
}

// The machine's load average over the last minute, as a counter: figures taken while
// other work runs are read with it.
inline void ReportLoad(benchmark::State &state) {
  double load = -1;
  getloadavg(&load, 1);
  state.counters["load1"] = load;
}

// Times `decode` (one decoding call, made once untimed first so that ONNX Runtime has
// set up its buffers) once per iteration of `state`, its time being the iteration time.
// Counters, medians over iterations: decode_ms, onnx_ms (inside ONNX Runtime runs
// during the call), outside_pct (the share of the call spent outside them, taken within
// each call, so that the load of a shared machine weighs on both parts alike), onnx_runs
// per call and rtf for `audio_seconds` of audio; load1 as ReportLoad gives it. With
// `between_runs`, also between_runs_outside_pct: the share of the span from the start of
// the first run to the end of the last spent outside the runs.
template <typename F>
void MeasureDecode(benchmark::State &state, const F &decode, double audio_seconds,
                   bool between_runs = false) {
  decode();
  std::vector<double> call, inside, outside, between;
  int64_t runs = 0;
  for (auto _ : state) {
    const Timing t = TimeCall(decode);
    state.SetIterationTime(t.seconds);
    call.push_back(t.seconds);
    inside.push_back(t.onnx_seconds);
    outside.push_back(100 * (t.seconds - t.onnx_seconds) / t.seconds);
    between.push_back(100 * (t.onnx_span_seconds - t.onnx_seconds) / t.onnx_span_seconds);
    runs = t.onnx_runs;
  }
  if (between_runs) state.counters["between_runs_outside_pct"] = Median(&between);
  const double call_median = Median(&call);
  state.counters["decode_ms"] = 1000 * call_median;
  state.counters["onnx_ms"] = 1000 * Median(&inside);
  state.counters["outside_pct"] = Median(&outside);
  state.counters["onnx_runs"] = static_cast<double>(runs);
  state.counters["rtf"] = call_median / audio_seconds;
  ReportLoad(state);
}

}  // namespace trelvo::bench

#endif  // TRELVO_BENCH_BENCH_UTILS_H_
