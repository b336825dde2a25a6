// For the program tests of the model families: waves of tones, the times at which their
// tones start, and the JSON object that trelvo-offline prints for each wave file (one per
// line of standard output).
#ifndef TRELVO_TESTING_OFFLINE_OUTPUT_H_
#define TRELVO_TESTING_OFFLINE_OUTPUT_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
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

// trelvo-offline with one thread and the model options `models`, then `args`, then
// `waves`.
inline ProgramResult RunOffline(std::vector<std::string> models,
                                const std::vector<std::string> &args,
                                const std::vector<std::string> &waves) {
  models.insert(models.begin(), "--num-threads=1");
  models.insert(models.end(), args.begin(), args.end());
  models.insert(models.end(), waves.begin(), waves.end());
  return RunProgram(TRELVO_OFFLINE_BIN, models);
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

}  // namespace trelvo::testing

#endif  // TRELVO_TESTING_OFFLINE_OUTPUT_H_
