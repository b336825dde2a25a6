/*
 * Splits a sequence of units into phrases greedily, left to right. At each position, a unit that
 * does not start with an ASCII letter or punctuation tries spans of up to max_search_len units,
 * longest first. The first span found in the word set becomes one phrase; otherwise the unit
 * stands alone. The result is built once in the constructor and read through Phrases().
 */
#include "csrc/phrase-matcher.h"

#include <algorithm>
#include <cctype>

#include "csrc/log.h"

namespace trelvo {

namespace {

bool IsAsciiLetterOrPunct(char c) {
  // Bytes of 0x80 and above are rejected before the ctype calls, whose answers for them depend on
  // the locale; the unsigned cast keeps negative chars out of those calls.
  const auto b = static_cast<unsigned char>(c);
  return b < 0x80 && (std::isalpha(b) || std::ispunct(b));
}

}  // namespace

std::string JoinWith(const std::vector<std::string> &items, const char *sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

PhraseMatcher::PhraseMatcher(const std::unordered_set<std::string> *words,
                             const std::vector<std::string> &units, bool debug,
                             int32_t max_search_len)
    : words_(words), max_search_len_(max_search_len <= 0 ? 1 : max_search_len), debug_(debug) {
  Build(units);
}

void PhraseMatcher::Build(const std::vector<std::string> &units) {
  if (debug_) TRELVO_LOGE("max_search_len %d", max_search_len_);
  const auto n = static_cast<int32_t>(units.size());
  int32_t b = 0;
  while (b < n) {
    std::string phrase;
    int32_t next = b + 1;
    if (!units[b].empty() && !IsAsciiLetterOrPunct(units[b].front())) {
      // g is the span's last unit, so lengths run from max_search_len_ down to 2; e.g. b=0, n=4
      // and a limit of 10 give g=3, 2, 1. A single unit is never looked up, since it becomes a
      // phrase on its own anyway.
      for (int32_t g = std::min(n - 1, b + max_search_len_ - 1); g > b; --g) {
        std::string span;
        for (int32_t k = b; k <= g; ++k) span += units[k];
        // units[b] is not empty here, so span.back() exists.
        if (IsAsciiLetterOrPunct(span.back())) continue;
        if (debug_) TRELVO_LOGE("%d-%d: %s", b, g, span.c_str());
        if (words_->count(span) != 0) {
          if (debug_) TRELVO_LOGE("matched %d-%d: %s", b, g, span.c_str());
          phrase = std::move(span);
          next = g + 1;
          break;
        }
      }
    }
    // Empty means no span matched, since a matched span is never empty; an empty unit also lands
    // here and is kept as an empty phrase.
    if (phrase.empty()) {
      phrase = units[b];
      if (debug_) TRELVO_LOGE("single word %d-%d: %s", b, b, phrase.c_str());
    }
    phrases_.push_back(std::move(phrase));
    b = next;
  }
  if (debug_) TRELVO_LOGE("After phrase matching: %s", JoinWith(phrases_, "_").c_str());
}

}  // namespace trelvo
