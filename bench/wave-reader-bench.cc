// Time to read a one-hour 16 kHz 16-bit mono wave file with ReadWave.
#include <benchmark/benchmark.h>

#include <cmath>

#include "csrc/wave-reader.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

void BM_ReadOneHourWave16(benchmark::State &state) {
  constexpr int32_t kSampleRate = 16000;
  const testing::TempDir dir;
  const std::string path = dir.File("one-hour.wav");
  // One hour at 16 kHz: 16000 × 3600 = 57,600,000 samples.
  std::vector<int16_t> samples(static_cast<size_t>(kSampleRate) * 3600);
  for (size_t i = 0; i < samples.size(); ++i) {
    // An amplitude of 10000 stays within the int16 range, so the cast never overflows.
    samples[i] = static_cast<int16_t>(10000 * std::sin(0.01 * static_cast<double>(i)));
  }
  // The file is written once, before the timed loop, so only ReadWave is timed.
  testing::WriteWave16(path, kSampleRate, samples);

  for (auto _ : state) {
    int32_t sample_rate = 0;
    bool ok = false;
    std::vector<float> read = ReadWave(path, &sample_rate, &ok);
    if (!ok || read.size() != samples.size()) state.SkipWithError("reading failed");
    benchmark::DoNotOptimize(read.data());
  }
  // Two bytes per 16-bit sample, so each read counts 115,200,000 bytes.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(samples.size()) * 2);
}
BENCHMARK(BM_ReadOneHourWave16)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace trelvo

BENCHMARK_MAIN();
