/*
 * Turns a stream's language_candidates text into model token ids, in text order. It accepts the
 * text only when language detection would run, which needs an empty fixed language and a
 * multilingual model. Each comma-separated field is trimmed, then refused if it is empty, repeats
 * an earlier code, or is missing from the model's code table.
 */
#include "csrc/offline-whisper-language-candidates.h"

#include <algorithm>

#include "csrc/log.h"
#include "csrc/text-utils.h"

namespace trelvo {

bool ResolveWhisperLanguageCandidates(const std::string &text, const std::string &language,
                                      bool is_multilingual,
                                      const std::unordered_map<std::string, int32_t> &lang2id,
                                      std::vector<int32_t> *ids) {
  // Cleared first, so ids never keeps values from an earlier call.
  ids->clear();
  if (!language.empty()) {
    TRELVO_LOGE(
        "language_candidates requires automatic language detection; the configured language "
        "is '%s'",
        language.c_str());
    return false;
  }
  if (!is_multilingual) {
    TRELVO_LOGE("language_candidates requires a multilingual Whisper model");
    return false;
  }
  std::vector<std::string> fields;
  SplitStringToVector(text, ",", false, &fields);  // an empty text is one empty code
  std::vector<std::string> codes;
  for (const std::string &field : fields) {
    const std::string code = TrimSpaces(field);
    if (code.empty()) {
      TRELVO_LOGE("language_candidates contains an empty language code");
      return false;
    }
    // A linear search over the codes accepted so far. Because fields are trimmed first, "de,
    // fr,de" fails at the third field: both de fields compare equal.
    if (std::find(codes.begin(), codes.end(), code) != codes.end()) {
      TRELVO_LOGE("Duplicate language_candidates code: '%s'", code.c_str());
      return false;
    }
    const auto it = lang2id.find(code);
    if (it == lang2id.end()) {
      TRELVO_LOGE("Unknown language_candidates code in Whisper model metadata: '%s'", code.c_str());
      return false;
    }
    codes.push_back(code);
    ids->push_back(it->second);
  }
  return true;
}

}  // namespace trelvo
