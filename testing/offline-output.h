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

// Waves for the generated models of the encoder-decoder families, which turn 1000, 2000,
// 3000 and 4000 Hz into their first, second, third and fourth word.
inline const Tones kOneTwoThree = {{0, 0.3f}, {1000, 0.3f}, {0, 0.2f}, {2000, 0.3f},
                                   {0, 0.2f}, {3000, 0.3f}, {0, 0.3f}};  // 1.9 s
inline const Tones kThreeFourOne = {{0, 0.2f}, {3000, 0.3f}, {0, 0.2f}, {4000, 0.3f},
                                    {0, 0.2f}, {1000, 0.3f}, {0, 0.2f}};  // 1.7 s
inline const Tones kTwoTwo = {{0, 0.2f}, {2000, 0.3f}, {0, 0.2f}, {2000, 0.3f}, {0, 0.2f}};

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
