/*
 * Registers the command-line flags of an offline recognizer config and its nested configs, checks
 * the resulting values, and renders them as text. Register hands the same ParseOptions to each
 * nested config before adding this config's own flags. Validate runs the decoding checks, then the
 * two comma-separated rule file lists, then the hr config, then the model config, stopping at the
 * first failure. ToString embeds each nested config's own text in one record.
 */
#include "csrc/offline-recognizer-config.h"

#include <vector>

#include "csrc/config-text.h"
#include "csrc/file-utils.h"
#include "csrc/log.h"
#include "csrc/parse-options.h"
#include "csrc/text-utils.h"

namespace trelvo {
namespace {

// The most paths a beam search keeps per utterance. Paths multiply by the vocabulary at
// every frame until this cap, and every kept path costs a network run per frame.
constexpr int32_t kMaxActivePaths = 1000;

// Every piece of the comma-separated list (empty pieces included) must exist; `what` is
// "fst" or "far" in the message.
bool CheckRuleFiles(const std::string &list, const char *what) {
  // An empty list means no rules, so nothing is split or checked.
  if (list.empty()) return true;
  std::vector<std::string> files;
  SplitStringToVector(list, ",", false, &files);
  for (const auto &f : files) {
    // The check stops at the first missing piece: for "a.fst,b.fst" with only b.fst missing, b.fst
    // is logged and false is returned.
    if (!FileExists(f)) {
      TRELVO_LOGE("Rule %s '%s' does not exist. ", what, f.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

// Each nested config adds its own flags to the same ParseOptions; this config's own flags are
// added after them.
void OfflineRecognizerConfig::Register(ParseOptions *po) {
  feat_config.Register(po);
  model_config.Register(po);
  lm_config.Register(po);
  ctc_fst_decoder_config.Register(po);
  hr.Register(po);

  po->Register("decoding-method", &decoding_method,
               "decoding method,Valid values: greedy_search, modified_beam_search. "
               "modified_beam_search is applicable only for transducer models.");
  po->Register("max-active-paths", &max_active_paths,
               "Used only when decoding_method is modified_beam_search");
  po->Register("blank-penalty", &blank_penalty,
               "The penalty applied on blank symbol during decoding. Note: It is a positive "
               "value. Increasing value will lead to lower deletion at the costof higher "
               "insertions. Currently only applicable for transducer models.");
  po->Register("hotwords-file", &hotwords_file,
               "The file containing hotwords, one words/phrases per line, For example: HELLO "
               "WORLD你好世界");
  po->Register("hotwords-score", &hotwords_score,
               "The bonus score for each token in context word/phrase. Used only when "
               "decoding_method is modified_beam_search");
  po->Register("rule-fsts", &rule_fsts,
               "If not empty, it specifies fsts for inverse text normalization. If there are "
               "multiple fsts, they are separated by a comma.");
  po->Register("rule-fars", &rule_fars,
               "If not empty, it specifies fst archives for inverse text normalization. If there "
               "are multiple archives, they are separated by a comma.");
}

bool OfflineRecognizerConfig::ValidateDecoding() const {
  // The cap applies to beam search whether or not a language model is set: 1500 fails here, while
  // under greedy_search any value passes.
  if (decoding_method == "modified_beam_search" && max_active_paths > kMaxActivePaths) {
    TRELVO_LOGE("--max-active-paths must be at most %d. Given: %d", kMaxActivePaths,
                max_active_paths);
    return false;
  }
  if (decoding_method == "modified_beam_search" && !lm_config.model.empty()) {
    // The lower bound is checked only when a language model is set, so 0 passes under beam search
    // when no model is given.
    if (max_active_paths <= 0) {
      TRELVO_LOGE("max_active_paths is less than 0! Given: %d", max_active_paths);
      return false;
    }
    if (!lm_config.Validate()) return false;
  }
  // This runs before the existence check below, so a missing hotwords file under greedy_search
  // reports the decoding method rather than the missing file.
  if (!hotwords_file.empty() && decoding_method != "modified_beam_search") {
    TRELVO_LOGE(
        "Please use --decoding-method=modified_beam_search if you provide --hotwords-file. "
        "Given --decoding-method='%s'",
        decoding_method.c_str());
    return false;
  }
  // The FST decoder config is checked only when a graph is given; without one its other fields are
  // not validated.
  if (!ctc_fst_decoder_config.graph.empty() && !ctc_fst_decoder_config.Validate()) {
    TRELVO_LOGE("Errors in fst_decoder");
    return false;
  }
  if (!hotwords_file.empty() && !FileExists(hotwords_file)) {
    TRELVO_LOGE("--hotwords-file: '%s' does not exist", hotwords_file.c_str());
    return false;
  }
  return true;
}

bool OfflineRecognizerConfig::Validate() const {
  if (!ValidateDecoding() || !CheckRuleFiles(rule_fsts, "fst") ||
      !CheckRuleFiles(rule_fars, "far")) {
    return false;
  }
  // The hr config is checked only when both its lexicon and its rule fsts are set; if either is
  // empty it is skipped.
  if (!hr.lexicon.empty() && !hr.rule_fsts.empty() && !hr.Validate()) return false;
  // Reached only after every earlier check passed, so the model config decides the final result.
  return model_config.Validate();
}

std::string OfflineRecognizerConfig::ToString() const {
  // Nested configs go in as their already-formatted text, while plain fields are passed as values.
  return RecordText(
      "OfflineRecognizerConfig",
      {NestedField("feat_config", feat_config.ToString()),
       NestedField("model_config", model_config.ToString()),
       NestedField("lm_config", lm_config.ToString()),
       NestedField("ctc_fst_decoder_config", ctc_fst_decoder_config.ToString()),
       Field("decoding_method", decoding_method), Field("max_active_paths", max_active_paths),
       Field("hotwords_file", hotwords_file), Field("hotwords_score", hotwords_score),
       Field("blank_penalty", blank_penalty), Field("rule_fsts", rule_fsts),
       Field("rule_fars", rule_fars), NestedField("hr", hr.ToString())});
}

}  // namespace trelvo
