/*
 * Registers the language-model and LODR settings as command-line options, checks the files they
 * name and the LM thread count, and renders the settings as text. Register must run before parsing
 * so the options fill the fields. Validate stops at the first problem it finds.
 */
#include "csrc/offline-lm-config.h"

#include "csrc/config-text.h"
#include "csrc/file-utils.h"
#include "csrc/log.h"
#include "csrc/parse-options.h"
#include "csrc/session.h"

namespace trelvo {

void OfflineLMConfig::Register(ParseOptions *po) {
  po->Register("lm", &model, "Path to LM model.");
  po->Register("lm-scale", &scale, "LM scale.");
  po->Register("lm-num-threads", &lm_num_threads,
               "Number of threads to run the neural network of LM model");
  po->Register("lm-provider", &lm_provider,
               "Specify a provider to LM model use: cpu, cuda, coreml");
  po->Register("lodr-fst", &lodr_fst, "Path to LODR FST model.");
  po->Register("lodr-scale", &lodr_scale, "LODR scale.");
  po->Register("lodr-backoff-id", &lodr_backoff_id,
               "ID of the backoff in the LODR FST. -1 means autodetect");
}

bool OfflineLMConfig::Validate() const {
  if (!FileExists(model)) {
    TRELVO_LOGE("'%s' does not exist", model.c_str());
    return false;
  }
  // LODR is optional, so its file is checked only when a path is set; the LM model path is always
  // checked.
  if (!lodr_fst.empty() && !FileExists(lodr_fst)) {
    TRELVO_LOGE("'%s' does not exist", lodr_fst.c_str());
    return false;
  }
  // The result of the thread-count check becomes the result of the whole validation.
  return CheckMaxNumThreads("lm_num_threads", lm_num_threads);
}

std::string OfflineLMConfig::ToString() const {
  // lm_num_threads and lm_provider are not included in this text.
  return RecordText("OfflineLMConfig",
                    {Field("model", model), Field("scale", scale), Field("lodr_scale", lodr_scale),
                     Field("lodr_fst", lodr_fst), Field("lodr_backoff_id", lodr_backoff_id)});
}

}  // namespace trelvo
