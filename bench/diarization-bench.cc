// Speed of trelvo-offline-speaker-diarization on ten minutes (at 1 and 4 threads), one
// hour and three hours (at 3 threads) of three synthetic voices with models of realistic
// size (bench/diarization-bench-models.py).
// Reports the program's real-time factor and the share of its elapsed time spent in each
// stage, read from the stage timer's lines (--segmentation.debug=true). "outside" is
// everything but the two networks' stages: clustering, decoding, reading the wave file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "bench/bench-utils.h"
#include "csrc/wave-reader.h"
#include "testing/test-utils.h"

namespace {

std::string BenchModel(const std::string &name) {
  return std::string(TRELVO_TEST_MODELS_DIR) + "/diarization-bench-models/" + name;
}

// `minutes` of the test voices, written once per process and length.
std::string BenchAudio(int32_t minutes) {
  static const auto dir = std::make_unique<trelvo::testing::TempDir>();
  const std::string file = dir->File(std::to_string(minutes) + "-minutes.wav");
  static std::map<int32_t, std::string> written;
  if (written.count(minutes) == 0) {
    int32_t sample_rate = 0;
    bool ok = false;
    const std::vector<float> voices = trelvo::ReadWave(
        std::string(TRELVO_TEST_MODELS_DIR) + "/diarization-test-audio/voices-16k.wav",
        &sample_rate, &ok);
    if (!ok || voices.empty()) std::abort();
    std::vector<float> audio;
    const size_t size = static_cast<size_t>(minutes) * 60 * sample_rate;
    while (audio.size() < size) audio.insert(audio.end(), voices.begin(), voices.end());
    audio.resize(size);
    trelvo::testing::WriteWave16(file, sample_rate, trelvo::testing::ToInt16(audio));
    written[minutes] = file;
  }
  return written[minutes];
}

double Seconds(const std::string &err, const std::string &pattern) {
  std::smatch m;
  if (!std::regex_search(err, m, std::regex(pattern + " ([0-9.]+) s"))) return -1;
  return std::stod(m[1]);
}

void BM_Diarize(benchmark::State &state) {
  const auto minutes = static_cast<int32_t>(state.range(0));
  const std::string threads = std::to_string(state.range(1));
  const std::string audio = BenchAudio(minutes);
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
    state.counters["rtf"] = elapsed / (60.0 * minutes);
    state.counters["clustering_s"] = clustering;
    state.counters["segmentation"] = segmentation / elapsed;
    state.counters["embedding"] = embedding / elapsed;
    state.counters["clustering"] = clustering / elapsed;
    state.counters["outside"] = (elapsed - segmentation - embedding) / elapsed;
    size_t lines = 0;
    for (const char c : r.out) lines += c == '\n';
    state.counters["segments"] = static_cast<double>(lines) - 2;  // config line, "Started"
  }
  trelvo::bench::ReportLoad(state);
}

BENCHMARK(BM_Diarize)
    ->ArgNames({"minutes", "threads"})
    ->Args({10, 1})
    ->Args({10, 4})
    ->Args({60, 3})
    ->Args({180, 3})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
