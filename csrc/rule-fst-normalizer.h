// Rewrites a text with one weighted rule FST over bytes (labels 1-255, 0 is epsilon):
// the cheapest path of the text composed with the rule gives the output bytes. Used for
// inverse text normalisation ("one hundred" to "100") and, in paired mode, by the
// homophone replacer, which rewrites words through their pronunciations.
#ifndef TRELVO_CSRC_RULE_FST_NORMALIZER_H_
#define TRELVO_CSRC_RULE_FST_NORMALIZER_H_

#include <memory>
#include <string>
#include <vector>

#include "fst/const-fst.h"

namespace trelvo {

class RuleFstNormalizer {
 public:
  // Reads the rule FST (a file name, "-", "file:offset" or "command |"); an FST that
  // cannot be read, or of another arc or FST type, raises std::runtime_error.
  explicit RuleFstNormalizer(const std::string &rule_fst);
  explicit RuleFstNormalizer(std::unique_ptr<fst::ConstFst<fst::StdArc>> rule);
  ~RuleFstNormalizer();

  // The rewritten text; empty when the rule does not accept the text. With
  // `drop_epsilon_output` false an epsilon output label gives a byte 0.
  std::string Normalize(const std::string &text, bool drop_epsilon_output) const;

  // Rewrites words through their pronunciations (lists of equal length, else the empty
  // text): where the rule passes an ASCII pronunciation byte through, the word's own
  // byte is written, and the rule's output bytes of 0x80 and above are written as they
  // are. A word that passes through comes out whole, also when its pronunciation is
  // shorter in bytes than the word.
  std::string NormalizePaired(const std::vector<std::string> &words,
                              const std::vector<std::string> &pronunciations) const;

 private:
  std::unique_ptr<fst::ConstFst<fst::StdArc>> rule_;
};

// Reads every FST of an FST archive, in archive order, as a normaliser. A file that
// is not an archive, or an entry that cannot be read, ends the program with a log line.
std::vector<std::unique_ptr<RuleFstNormalizer>> ReadRuleFstArchive(const std::string &far);

}  // namespace trelvo

#endif  // TRELVO_CSRC_RULE_FST_NORMALIZER_H_
