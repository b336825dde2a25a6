/*
 * Registers the replacer's three command-line options, checks that the files they name exist, and
 * prints the settings.
 */
#include "csrc/homophone-replacer-config.h"

#include <vector>

#include "csrc/config-text.h"
#include "csrc/file-utils.h"
#include "csrc/log.h"
#include "csrc/parse-options.h"
#include "csrc/text-utils.h"

namespace trelvo {

void HomophoneReplacerConfig::Register(ParseOptions *po) {
  po->Register("hr-dict-dir", &dict_dir, "Not used. You don't need to provide a value for it");
  po->Register("hr-lexicon", &lexicon, "Path to lexicon.txt used by HomophoneReplacer.");
  po->Register("hr-rule-fsts", &rule_fsts,
               "Fst files for HomophoneReplacer. If there are multiple, they are separated by a "
               "comma. E.g., a.fst,b.fst,c.fst");
}

bool HomophoneReplacerConfig::Validate() const {
  // dict_dir only draws a log line and never fails validation.
  if (!dict_dir.empty()) {
    TRELVO_LOGE(
        "From trelvo v1.12.15, you don't need to provide dict_dir for this model. Ignore it");
  }
  if (!lexicon.empty() && !FileExists(lexicon)) {
    TRELVO_LOGE("--hr-lexicon: '%s' does not exist", lexicon.c_str());
    return false;
  }
  // An empty rule list passes even when a lexicon is set.
  if (rule_fsts.empty()) return true;

  std::vector<std::string> files;
  SplitStringToVector(rule_fsts, ",", false, &files);
  // Two or more comma-separated names end the process instead of returning false.
  if (files.size() >= 2) TRELVO_FATAL("Only 1 file is supported now.");
  if (!FileExists(files[0])) {
    TRELVO_LOGE("Rule fst '%s' does not exist. ", files[0].c_str());
    return false;
  }
  return true;
}

std::string HomophoneReplacerConfig::ToString() const {
  // dict_dir and debug are left out of the printed record.
  return RecordText("HomophoneReplacerConfig",
                    {Field("lexicon", lexicon), Field("rule_fsts", rule_fsts)});
}

}  // namespace trelvo
