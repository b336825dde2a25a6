// The per-stream "language_candidates" option of the Whisper recognizer: the languages
// among which language detection may choose, as token ids of the model.
#ifndef TRELVO_CSRC_OFFLINE_WHISPER_LANGUAGE_CANDIDATES_H_
#define TRELVO_CSRC_OFFLINE_WHISPER_LANGUAGE_CANDIDATES_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace trelvo {

// The token ids of the comma-separated codes of `text` (each trimmed), in text order.
// False after a log line when a language is already given (`language` not empty), the
// model is not multilingual, or a code is empty, repeated or unknown to `lang2id`.
bool ResolveWhisperLanguageCandidates(const std::string &text, const std::string &language,
                                      bool is_multilingual,
                                      const std::unordered_map<std::string, int32_t> &lang2id,
                                      std::vector<int32_t> *ids);

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_WHISPER_LANGUAGE_CANDIDATES_H_
