/*
 * Corrects homophones by pronunciation. The lexicon becomes a map from each word to its joined,
 * tone-marked syllables, and the constructor builds one rule normalizer per comma-separated FST
 * name. Apply splits the text into UTF-8 units and lets PhraseMatcher group them into phrases over
 * the lexicon words. It collects runs of consecutive non-ASCII phrases with their pronunciations
 * and rewrites each run through the first rule when another phrase or the end of the text ends it;
 * all other phrases are copied as they are.
 */
#include "csrc/homophone-replacer.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "csrc/log.h"
#include "csrc/phrase-matcher.h"
#include "csrc/text-utils.h"

namespace trelvo {

namespace {

constexpr int32_t kMaxSearchLen = 10;

bool IsAsciiLetter(char c) {
  const auto b = static_cast<unsigned char>(c);
  // Bytes of 0x80 and above are excluded first, so a locale in which std::isalpha accepts them
  // cannot make a non-ASCII byte count as a letter.
  return b < 0x80 && std::isalpha(b);
}

// A syllable without a tone digit 0-4 at its end gets tone 1 (the byte is compared as a
// signed value, so a syllable ending in a byte of 0x80 and above stays as written).
std::string WithTone(const std::string &syllable) {
  // Letters sort above the digits, so 'ma5' becomes 'ma51' and 'a' becomes 'a1', while 'zhong1'
  // stays as it is.
  if (static_cast<signed char>(syllable.back()) > '4') return syllable + "1";
  return syllable;
}

}  // namespace

HomophoneReplacer::HomophoneReplacer(const std::string &lexicon, const std::string &rule_fsts,
                                     bool debug)
    : debug_(debug) {
  ReadLexicon(lexicon);
  if (rule_fsts.empty()) return;
  std::vector<std::string> files;
  SplitStringToVector(rule_fsts, ",", false, &files);
  for (const std::string &f : files) {
    if (debug_) TRELVO_LOGE("hr rule fst: %s", f.c_str());
    replacers_.push_back(std::make_unique<RuleFstNormalizer>(f));
  }
}

HomophoneReplacer::~HomophoneReplacer() = default;

void HomophoneReplacer::ReadLexicon(const std::string &lexicon) {
  // A lexicon that cannot be opened yields no lines, so the map stays empty and nothing is logged.
  std::ifstream is(lexicon);
  std::string line;
  std::string word;  // a line without fields keeps the previous line's word
  for (int32_t line_num = 1; std::getline(is, line); ++line_num) {
    std::istringstream fields(line);
    std::string first;
    if (fields >> first) {
      // Words are stored lowercased, while Pronunciation looks phrases up as they are.
      for (char &c : first) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      word = first;
    }
    // The first entry of a word wins; later entries are logged and skipped.
    if (pronunciations_.count(word) != 0) {
      TRELVO_LOGE("Duplicated word: %s at line %d:%s. Ignore it.", word.c_str(), line_num,
                  line.c_str());
      continue;
    }
    std::string pronunciation;
    for (std::string syllable; fields >> syllable;) pronunciation += WithTone(syllable);
    // A word with no syllables is not stored, so a later line can still give it a pronunciation.
    if (pronunciation.empty()) {
      TRELVO_LOGE("Empty pronunciation for word '%s' at line %d:%s. Ignore it.", word.c_str(),
                  line_num, line.c_str());
      continue;
    }
    pronunciations_[word] = pronunciation;
  }
  for (const auto &entry : pronunciations_) words_.insert(entry.first);
}

std::string HomophoneReplacer::Pronunciation(const std::string &phrase) const {
  const auto it = pronunciations_.find(phrase);
  if (it != pronunciations_.end()) return it->second;
  // A phrase of at most three bytes that is missing from the lexicon, such as one three-byte UTF-8
  // character, stands for its own pronunciation.
  if (phrase.size() <= 3) return phrase;
  std::string pronunciation;
  for (const std::string &unit : SplitUtf8(phrase)) {
    const auto u = pronunciations_.find(unit);
    pronunciation += u != pronunciations_.end() ? u->second : unit;
  }
  return pronunciation;
}

std::string HomophoneReplacer::Rewrite(const std::vector<std::string> &words,
                                       const std::vector<std::string> &pronunciations) const {
  // Without a rule (never built so by the recognizer) the words stay as they are.
  if (replacers_.empty()) return JoinWith(words, "");
  return replacers_.front()->NormalizePaired(words, pronunciations);
}

std::string HomophoneReplacer::Apply(const std::string &text) const {
  if (text.empty()) return "";
  const std::vector<std::string> units = SplitUtf8(text);
  if (debug_) {
    TRELVO_LOGE("Input text: '%s'", text.c_str());
    TRELVO_LOGE("After splitting into UTF8: %s", JoinWith(units, "_").c_str());
  }
  const PhraseMatcher matcher(&words_, units, debug_, kMaxSearchLen);
  std::vector<std::string> pending_words;
  std::vector<std::string> pending_pronunciations;
  std::string out;
  const auto flush = [&]() {
    if (pending_words.empty()) return;
    out += Rewrite(pending_words, pending_pronunciations);
    pending_words.clear();
    pending_pronunciations.clear();
  };
  for (const std::string &phrase : matcher.Phrases()) {
    // Only a phrase of three bytes or more whose first byte is not ASCII is held for the rule. A
    // two-byte character takes the other branch and is copied unchanged, with no space after it.
    if (phrase.size() > 2 && static_cast<unsigned char>(phrase[0]) >= 0x80) {
      std::string pronunciation = Pronunciation(phrase);
      if (debug_) TRELVO_LOGE("%s %s", phrase.c_str(), pronunciation.c_str());
      pending_words.push_back(phrase);
      pending_pronunciations.push_back(std::move(pronunciation));
      continue;
    }
    // The pending run is rewritten before the other phrase is appended, which keeps the output in
    // text order.
    flush();
    out += phrase;
    if (IsAsciiLetter(phrase[0])) out += ' ';
  }
  flush();
  if (debug_) TRELVO_LOGE("Output text: '%s'", out.c_str());
  // The space after a final ASCII word is removed only after the debug log, so the log still shows
  // it.
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace trelvo
