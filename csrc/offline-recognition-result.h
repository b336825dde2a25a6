// The one result record of every recognizer: text, tokens, language, emotion, event,
// timestamps and segments. main prints its JSON form, one line per wave file.
#ifndef TRELVO_CSRC_OFFLINE_RECOGNITION_RESULT_H_
#define TRELVO_CSRC_OFFLINE_RECOGNITION_RESULT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace trelvo {

struct LangProb {
  std::string lang;
  float prob = 0;
};

struct OfflineRecognitionResult {
  std::string text;
  std::vector<std::string> tokens;  // one symbol per token; may be a single raw byte
  std::string lang;
  std::vector<LangProb> lang_probs;
  std::string emotion;
  std::string event;
  std::vector<float> timestamps;  // start of each token, seconds
  std::vector<float> durations;   // duration of each token, seconds
  std::vector<float> ys_log_probs;
  std::vector<int32_t> words;
  std::vector<float> segment_timestamps;
  std::vector<float> segment_durations;
  std::vector<std::string> segment_texts;

  // The JSON text of the record on one line, without a line break. Numbers that are not
  // finite print as null and bytes that are not well-formed UTF-8 as U+FFFD, so the text
  // is always valid JSON.
  std::string AsJsonString() const;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_RECOGNITION_RESULT_H_
