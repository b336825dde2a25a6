// Helpers of the benchmarks that time a recognizer against its bare networks: wall-clock
// intervals, medians, alternating timing of the two, and a test signal in which no frame
// is silent.
#ifndef TRELVO_BENCH_BENCH_UTILS_H_
#define TRELVO_BENCH_BENCH_UTILS_H_

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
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

// The median times of `decode` and of `bare`, each run once per iteration of `state`; the
// decoding time is the iteration's time. The two alternate in which goes first, so that
// neither gains from the caches or the load the other leaves.
struct MedianTimes {
  double decode = 0;
  double bare = 0;
};
inline MedianTimes TimeAlternately(benchmark::State &state, const std::function<void()> &decode,
                                   const std::function<void()> &bare) {
  const auto timed = [](const std::function<void()> &f) {
    const auto t0 = Clock::now();
    f();
    return Seconds(t0, Clock::now());
  };
  std::vector<double> decode_times, bare_times;
  bool decode_first = true;
  for (auto _ : state) {
    if (decode_first) {
      decode_times.push_back(timed(decode));
      bare_times.push_back(timed(bare));
    } else {
      bare_times.push_back(timed(bare));
      decode_times.push_back(timed(decode));
    }
    decode_first = !decode_first;
    state.SetIterationTime(decode_times.back());
  }
  return {Median(&decode_times), Median(&bare_times)};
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

}  // namespace trelvo::bench

#endif  // TRELVO_BENCH_BENCH_UTILS_H_
