// For the program tests of the model families: waves of tones, the times at which their
// tones start, and the JSON object that trelvo-offline prints for each wave file (one per
// line of standard output) with the check of its transcript.
#ifndef TRELVO_TESTING_OFFLINE_OUTPUT_H_
#define TRELVO_TESTING_OFFLINE_OUTPUT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/test-utils.h"

namespace trelvo::testing {

// The JSON objects of `out`, one per line; a line that is not JSON throws.
inline std::vector<nlohmann::json> JsonLines(const std::string &out) {
  std::vector<nlohmann::json> ans;
  std::istringstream is(out);
  for (std::string line; std::getline(is, line);) ans.push_back(nlohmann::json::parse(line));
  return ans;
}

// The "text" of each JSON object of `out`, in order.
inline std::vector<std::string> Texts(const std::string &out) {
  std::vector<std::string> ans;
  for (const nlohmann::json &j : JsonLines(out)) ans.push_back(j["text"]);
  return ans;
}

// The arguments of trelvo-offline: one thread, the model options `models`, then `args`,
// then `waves`.
inline std::vector<std::string> OfflineArgs(std::vector<std::string> models,
                                            const std::vector<std::string> &args,
                                            const std::vector<std::string> &waves) {
  models.insert(models.begin(), "--num-threads=1");
  models.insert(models.end(), args.begin(), args.end());
  models.insert(models.end(), waves.begin(), waves.end());
  return models;
}

// trelvo-offline with OfflineArgs.
inline ProgramResult RunOffline(std::vector<std::string> models,
                                const std::vector<std::string> &args,
                                const std::vector<std::string> &waves) {
  return RunProgram(TRELVO_OFFLINE_BIN, OfflineArgs(std::move(models), args, waves));
}

// RunOffline under an address-space limit (ulimit -v) of `kib` KiB.
inline ProgramResult RunOfflineLimited(int64_t kib, std::vector<std::string> models,
                                       const std::vector<std::string> &args,
                                       const std::vector<std::string> &waves) {
  std::vector<std::string> argv = {"-c", "ulimit -v " + std::to_string(kib) + " && exec \"$@\"",
                                   "sh", TRELVO_OFFLINE_BIN};
  const std::vector<std::string> rest = OfflineArgs(std::move(models), args, waves);
  argv.insert(argv.end(), rest.begin(), rest.end());
  return RunProgram("/bin/sh", argv);
}

// How many streams trelvo-offline warned about in its standard error `err` for network
// scores that are not finite (one warning per stream).
inline int32_t NonFiniteScoreWarnings(const std::string &err) {
  return CountOf(err, "The network returned scores that are not finite");
}

// Start times (seconds) of the tones of `tones`, silences skipped.
inline std::vector<float> Onsets(const Tones &tones) {
  std::vector<float> ans;
  float t = 0;
  for (const auto &[freq, seconds] : tones) {
    if (freq != 0) ans.push_back(t);
    t += seconds;
  }
  return ans;
}

// Writes the tones at `rate` to the 16-bit wave file `path` and returns the path.
inline std::string WriteToneWave(const std::string &path, const Tones &tones, int32_t rate) {
  WriteWave16(path, rate, ToInt16(ToneSequence(rate, tones)));
  return path;
}

// `tones` `times` times over: a long wave of known content.
inline Tones Repeated(const Tones &tones, int32_t times) {
  Tones ans;
  for (int32_t i = 0; i < times; ++i) ans.insert(ans.end(), tones.begin(), tones.end());
  return ans;
}

// Runs `run` (trelvo-offline with a model's options) once on all `waves` and once on
// each wave alone: the call on all of them must print, in the waves' order, byte for byte
// the line that each wave gets alone, however the recognizer batches them.
inline void ExpectEveryWaveAsAlone(
    const std::function<ProgramResult(const std::vector<std::string> &waves)> &run,
    const std::vector<std::string> &waves) {
  const ProgramResult all = run(waves);
  ASSERT_EQ(all.exit_status, 0) << all.err;
  std::string alone;
  for (const std::string &wave : waves) {
    const ProgramResult one = run({wave});
    ASSERT_EQ(one.exit_status, 0) << one.err;
    alone += one.out;
  }
  EXPECT_EQ(all.out, alone);
}

// Checks one result of a wave of tones: its text, its tokens (each word of `text` with the
// blank that starts it) and its timestamps, each at most `tolerance` s from the onset of
// its tone.
inline void ExpectTranscript(const nlohmann::json &j, const std::string &text, const Tones &tones,
                             float tolerance = 0.08f) {
  EXPECT_EQ(j["text"], text);
  std::vector<std::string> tokens;
  std::istringstream words(text);
  for (std::string w; words >> w;) tokens.push_back(" " + w);
  EXPECT_EQ(j["tokens"].get<std::vector<std::string>>(), tokens);
  const auto timestamps = j["timestamps"].get<std::vector<float>>();
  const std::vector<float> onsets = Onsets(tones);
  ASSERT_EQ(timestamps.size(), onsets.size()) << j.dump();
  for (size_t i = 0; i < onsets.size(); ++i) EXPECT_NEAR(timestamps[i], onsets[i], tolerance);
}

// A test fixture of program tests: a temporary folder for the wave and text files that a
// test writes.
class ProgramFilesTest : public ::testing::Test {
 protected:
  // Writes the tones at `rate` to the wave file `name` in the folder; returns its path.
  std::string Wave(const std::string &name, const Tones &tones, int32_t rate = 16000) {
    return WriteToneWave(dir_.File(name), tones, rate);
  }

  // Writes `text` to the file `name` in the folder; returns its path.
  std::string File(const std::string &name, const std::string &text) {
    WriteTextFile(dir_.File(name), text);
    return dir_.File(name);
  }

  TempDir dir_;
};

}  // namespace trelvo::testing

#endif  // TRELVO_TESTING_OFFLINE_OUTPUT_H_
