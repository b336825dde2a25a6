// Speed of trelvo-offline-speaker-diarization on ten minutes of three synthetic voices
// with models of realistic size (bench/diarization-bench-models.py), at 1 and 4 threads.
// Reports the program's real-time factor and the share of its elapsed time spent in each
// stage, read from the stage timer's lines (--segmentation.debug=true). "outside" is
// everything but the two networks' stages: clustering, decoding, reading the wave file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "csrc/wave-reader.h"
#include "testing/test-utils.h"

namespace {

constexpr int32_t kSeconds = 600;

std::string BenchModel(const std::string &name) {
  return std::string(TRELVO_TEST_MODELS_DIR) + "/diarization-bench-models/" + name;
}

// Ten minutes of the test voices, written once per process.
const std::string &BenchAudio() {
  static const auto dir = std::make_unique<trelvo::testing::TempDir>();
  static const std::string path = [] {
    int32_t sample_rate = 0;
    bool ok = false;
    const std::vector<float> voices = trelvo::ReadWave(
        std::string(TRELVO_TEST_MODELS_DIR) + "/diarization-test-audio/voices-16k.wav",
        &sample_rate, &ok);
    if (!ok || voices.empty()) std::abort();
    std::vector<float> audio;
    while (audio.size() < static_cast<size_t>(kSeconds) * sample_rate) {
      audio.insert(audio.end(), voices.begin(), voices.end());
    }
    audio.resize(static_cast<size_t>(kSeconds) * sample_rate);
    const std::string file = dir->File("ten-minutes.wav");
    trelvo::testing::WriteWave16(file, sample_rate, trelvo::testing::ToInt16(audio));
    return file;
  }();
  return path;
}

double Seconds(const std::string &err, const std::string &pattern) {
  std::smatch m;
  if (!std::regex_search(err, m, std::regex(pattern + " ([0-9.]+) s"))) return -1;
  return std::stod(m[1]);
}

void BM_DiarizeTenMinutes(benchmark::State &state) {
  const std::string threads = std::to_string(state.range(0));
  const std::string &audio = BenchAudio();
  for (auto _ : state) {
    const trelvo::testing::ProgramResult r = trelvo::testing::RunProgram(
        TRELVO_DIARIZATION_BIN,
        {"--segmentation.pyannote-model=" + BenchModel("segmentation.onnx"),
         "--embedding.model=" + BenchModel("embedding.onnx"),
         "--segmentation.num-threads=" + threads, "--embedding.num-threads=" + threads,
         "--clustering.num-clusters=3", "--segmentation.debug=true", audio});
    const double elapsed = Seconds(r.err, "Elapsed seconds:");
    if (r.exit_status != 0 || elapsed <= 0) {
      state.SkipWithError(("the program failed:\n" + r.err).c_str());
      return;
    }
    const double segmentation = Seconds(r.err, "OfflineSpeakerDiarization: segmentation");
    const double embedding = Seconds(r.err, "OfflineSpeakerDiarization: embedding");
    const double clustering = Seconds(r.err, "OfflineSpeakerDiarization: clustering");
    state.SetIterationTime(elapsed);
    state.counters["rtf"] = elapsed / kSeconds;
    state.counters["segmentation"] = segmentation / elapsed;
    state.counters["embedding"] = embedding / elapsed;
    state.counters["clustering"] = clustering / elapsed;
    state.counters["outside"] = (elapsed - segmentation - embedding) / elapsed;
    size_t lines = 0;
    for (const char c : r.out) lines += c == '\n';
    state.counters["segments"] = static_cast<double>(lines) - 2;  // config line, "Started"
  }
}

BENCHMARK(BM_DiarizeTenMinutes)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(4)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
