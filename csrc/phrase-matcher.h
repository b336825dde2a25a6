// Groups a text's UTF-8 units into phrases of a word set, longest match first, so that
// the homophone replacer can look up each phrase's pronunciation. ASCII words and
// punctuation are never joined with other units.
#ifndef TRELVO_CSRC_PHRASE_MATCHER_H_
#define TRELVO_CSRC_PHRASE_MATCHER_H_

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace trelvo {

// The items joined with `sep` between them (for the debug lines of the replacer).
std::string JoinWith(const std::vector<std::string> &items, const char *sep);

class PhraseMatcher {
 public:
  // `words` is not owned and must outlive the call. Spans of up to `max_search_len`
  // units are tried (a value of 0 or less means 1). With `debug` every step is logged.
  PhraseMatcher(const std::unordered_set<std::string> *words, const std::vector<std::string> &units,
                bool debug, int32_t max_search_len);

  const std::vector<std::string> &Phrases() const { return phrases_; }

 private:
  void Build(const std::vector<std::string> &units);

  std::vector<std::string> phrases_;
  const std::unordered_set<std::string> *words_;
  int32_t max_search_len_;
  bool debug_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_PHRASE_MATCHER_H_
