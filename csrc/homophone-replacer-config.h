// Settings of the homophone replacer, the last text post-processing step: a lexicon and
// one rule FST. The replacer is on only when both are given.
#ifndef TRELVO_CSRC_HOMOPHONE_REPLACER_CONFIG_H_
#define TRELVO_CSRC_HOMOPHONE_REPLACER_CONFIG_H_

#include <string>

namespace trelvo {

class ParseOptions;

struct HomophoneReplacerConfig {
  std::string dict_dir;  // not used; only warned about
  std::string lexicon;
  std::string rule_fsts;  // exactly one file, although written as a list
  bool debug = false;     // print the replacer's intermediate results

  void Register(ParseOptions *po);
  // Fatal (exit -1) when `rule_fsts` names more than one file.
  bool Validate() const;
  std::string ToString() const;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_HOMOPHONE_REPLACER_CONFIG_H_
