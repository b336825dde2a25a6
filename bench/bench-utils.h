// Helpers of the benchmarks that time a recognizer against its bare networks: wall-clock
// intervals, medians and a test signal in which no frame is silent.
#ifndef TRELVO_BENCH_BENCH_UTILS_H_
#define TRELVO_BENCH_BENCH_UTILS_H_

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "benchmark/benchmark.h"

namespace trelvo::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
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

// Runs one benchmark: per iteration `decode` (the recognizer) and `bare` (its networks
// alone) once each, alternating which goes first so that neither gains from the caches or
// the load the other leaves; the iteration's time is the decode time. Sets the counters
// "decode_ms" and "onnx_run_ms" (medians), "outside_pct" (the share of the decode time
// spent outside the bare runs, in percent of them) and "rtf" for `seconds` of audio.
template <typename Decode, typename Bare>
void TimeAgainstBareNetworks(benchmark::State &state, const Decode &decode, const Bare &bare,
                             float seconds) {
  const auto timed = [](const auto &f) {
    const auto t0 = Clock::now();
    f();
    return Seconds(t0, Clock::now());
  };
  std::vector<double> decode_s, bare_s;
  bool decode_first = true;
  for (auto _ : state) {
    if (decode_first) {
      decode_s.push_back(timed(decode));
      bare_s.push_back(timed(bare));
    } else {
      bare_s.push_back(timed(bare));
      decode_s.push_back(timed(decode));
    }
    decode_first = !decode_first;
    state.SetIterationTime(decode_s.back());
  }
  const double decode_median = Median(&decode_s), bare_median = Median(&bare_s);
  state.counters["decode_ms"] = 1000 * decode_median;
  state.counters["onnx_run_ms"] = 1000 * bare_median;
  state.counters["outside_pct"] = 100 * (decode_median / bare_median - 1);
  state.counters["rtf"] = decode_median / seconds;
}

}  // namespace trelvo::bench

#endif  // TRELVO_BENCH_BENCH_UTILS_H_
