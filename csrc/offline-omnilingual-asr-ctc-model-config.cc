/*
 * Registers the Omnilingual ASR CTC model path, checks that the file exists, and prints the
 * setting as a record.
 */
#include "csrc/offline-omnilingual-asr-ctc-model-config.h"

#include "csrc/config-text.h"
#include "csrc/file-utils.h"
#include "csrc/log.h"
#include "csrc/parse-options.h"

namespace trelvo {

void OfflineOmnilingualAsrCtcModelConfig::Register(ParseOptions *po) {
  po->Register("omnilingual-asr-model", &model, "Path to Omnilingual ASR CTC model");
}

bool OfflineOmnilingualAsrCtcModelConfig::Validate() const {
  // A missing file is logged with its path and reported as false, so the caller decides whether to
  // stop.
  if (!FileExists(model)) {
    TRELVO_LOGE("Omnilingual ASR CTC model file '%s' does not exist", model.c_str());
    return false;
  }
  return true;
}

std::string OfflineOmnilingualAsrCtcModelConfig::ToString() const {
  return RecordText("OfflineOmnilingualAsrCtcModelConfig", {Field("model", model)});
}

}  // namespace trelvo
