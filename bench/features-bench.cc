// Real-time factors of the feature library on 10 minutes of 16 kHz audio, one thread:
// fbank (80 bins), MFCC, whisper-style log-mel (80 and 128 bins), resampling 48 kHz to
// 16 kHz and pitch. "RTF" is seconds of computation per second of audio (printed with SI
// prefixes: 450u is 0.00045); "speed" is seconds of audio per second of computation.
//
// By default the allocator keeps the pages it has used (as a long-running process does
// after its first file) and each benchmark warms up once, so the figures measure the
// computation. With --cold_pages the allocator returns memory as usual and every run
// also pays for the first touch of each page of its frame store (10 minutes of 80-bin
// frames fill about 20 MB), which on virtual machines can cost tens of microseconds per
// 4 KB page.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "csrc/feature-normalize.h"
#include "vorn-native-fbank/csrc/online-feature.h"
#include "vorn-native-fbank/csrc/pitch.h"
#include "vorn-native-fbank/csrc/resample.h"

namespace {

constexpr double kSeconds = 600;

// A voice-like signal: a pitch-gliding harmonic series plus noise, in [-1, 1).
std::vector<float> Audio(int32_t rate) {
  std::vector<float> x(static_cast<size_t>(kSeconds * rate));
  uint32_t state = 12345;
  double phase = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double f0 = 120 + 40 * std::sin(2 * M_PI * 0.3 * t);
    phase += 2 * M_PI * f0 / rate;
    double v = 0;
    for (int h = 1; h <= 8; ++h) v += std::sin(h * phase) / h;
    state = state * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(state >> 8) / (1 << 24)) - 0.5;
    x[i] = static_cast<float>(0.15 * v + 0.02 * noise);
  }
  return x;
}

const std::vector<float> &Audio16k() {
  static const std::vector<float> audio = Audio(16000);
  return audio;
}

void ReportRtf(benchmark::State &state) {
  const double audio = kSeconds * static_cast<double>(state.iterations());
  state.counters["RTF"] =
      benchmark::Counter(audio, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["speed"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
}

template <class F, class O>
int32_t RunOnline(const O &opts, const std::vector<float> &x) {
  F feature(opts);
  feature.AcceptWaveform(16000, x.data(), static_cast<int32_t>(x.size()));
  feature.InputFinished();
  return feature.NumFramesReady();
}

// The recognizer's usual fbank: 80 bins, no dither, centred frames.
void BM_Fbank80(benchmark::State &state) {
  vornfbank::FbankOptions opts;
  opts.frame_opts.dither = 0;
  opts.frame_opts.snip_edges = false;
  opts.mel_opts.num_bins = 80;
  opts.mel_opts.high_freq = -400;
  const std::vector<float> &x = Audio16k();
  for (auto _ : state) benchmark::DoNotOptimize(RunOnline<vornfbank::OnlineFbank>(opts, x));
  ReportRtf(state);
}

void BM_Mfcc(benchmark::State &state) {
  vornfbank::MfccOptions opts;
  opts.frame_opts.dither = 0;
  const std::vector<float> &x = Audio16k();
  for (auto _ : state) benchmark::DoNotOptimize(RunOnline<vornfbank::OnlineMfcc>(opts, x));
  ReportRtf(state);
}

// Linear mel energies, then the Whisper log-mel scaling.
void BM_WhisperLogMel(benchmark::State &state) {
  vornfbank::WhisperFeatureOptions opts;
  opts.dim = static_cast<int32_t>(state.range(0));
  const std::vector<float> &x = Audio16k();
  std::vector<float> mel;  // the caller's buffer, reused from one run to the next
  for (auto _ : state) {
    vornfbank::OnlineWhisperFbank feature(opts);
    feature.AcceptWaveform(16000, x.data(), static_cast<int32_t>(x.size()));
    feature.InputFinished();
    const int32_t n = feature.NumFramesReady();
    mel.resize(static_cast<size_t>(n) * opts.dim);
    for (int32_t f = 0; f < n; ++f) {
      const float *p = feature.GetFrame(f);
      std::copy(p, p + opts.dim, mel.begin() + static_cast<size_t>(f) * opts.dim);
    }
    trelvo::NormalizeWhisperLogMel(mel.data(), n, opts.dim);
    benchmark::DoNotOptimize(mel.data());
  }
  ReportRtf(state);
}

void BM_Resample48kTo16k(benchmark::State &state) {
  static const std::vector<float> x = Audio(48000);
  std::vector<float> y;
  for (auto _ : state) {
    vornfbank::LinearResample resampler(48000, 16000, 16000 * 0.495f, 6);
    resampler.Resample(x.data(), static_cast<int32_t>(x.size()), &y);
    benchmark::DoNotOptimize(y.data());
  }
  ReportRtf(state);
}

// Pitch as the MFCC-and-pitch front end computes it (samples in the 16-bit range).
void BM_Pitch(benchmark::State &state) {
  std::vector<float> x = Audio16k();
  for (float &v : x) v *= 32768.0f;
  vornfbank::PitchExtractionOptions opts;
  for (auto _ : state) {
    const vornfbank::FloatMatrix m = vornfbank::ComputeAndProcessVornPitch(
        opts, vornfbank::ProcessPitchOptions{}, x.data(), static_cast<int32_t>(x.size()));
    benchmark::DoNotOptimize(m.data());
  }
  ReportRtf(state);
}

constexpr double kWarmUp = 0.5;  // seconds
BENCHMARK(BM_Fbank80)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);
BENCHMARK(BM_Mfcc)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);
BENCHMARK(BM_WhisperLogMel)
    ->Arg(80)
    ->Arg(128)
    ->Unit(benchmark::kMillisecond)
    ->MinWarmUpTime(kWarmUp);
BENCHMARK(BM_Resample48kTo16k)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);
BENCHMARK(BM_Pitch)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);

}  // namespace

int main(int argc, char **argv) {
  bool cold_pages = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cold_pages") == 0) {
      cold_pages = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (!cold_pages) {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
