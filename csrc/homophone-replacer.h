// Corrects words that sound alike in Chinese-style text: groups the text into lexicon
// phrases, looks up their pronunciations (syllables with tone digits) and lets one rule
// FST rewrite runs of phrases through their pronunciations. ASCII words and punctuation
// pass through. The recognizer applies it to every result text after inverse text
// normalisation.
#ifndef TRELVO_CSRC_HOMOPHONE_REPLACER_H_
#define TRELVO_CSRC_HOMOPHONE_REPLACER_H_

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "csrc/rule-fst-normalizer.h"

namespace trelvo {

class HomophoneReplacer {
 public:
  // `lexicon`: lines of a word and its pronunciation tokens. `rule_fsts`: comma-separated
  // rule FSTs (one in practice); an unreadable one raises std::runtime_error. With
  // `debug` the intermediate results are logged.
  HomophoneReplacer(const std::string &lexicon, const std::string &rule_fsts, bool debug);
  ~HomophoneReplacer();

  std::string Apply(const std::string &text) const;

 private:
  void ReadLexicon(const std::string &lexicon);
  // The pronunciation of a non-ASCII phrase, from the lexicon or its characters.
  std::string Pronunciation(const std::string &phrase) const;
  // Rewrites the pending words through the first rule.
  std::string Rewrite(const std::vector<std::string> &words,
                      const std::vector<std::string> &pronunciations) const;

  bool debug_;
  std::vector<std::unique_ptr<RuleFstNormalizer>> replacers_;
  std::unordered_map<std::string, std::string> pronunciations_;
  std::unordered_set<std::string> words_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_HOMOPHONE_REPLACER_H_
