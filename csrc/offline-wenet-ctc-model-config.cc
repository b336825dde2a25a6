/*
 * Registers the WeNet CTC model path as a command-line option, fails validation when that file is
 * absent (logging why), and renders the configuration as text.
 */
#include "csrc/offline-wenet-ctc-model-config.h"

#include "csrc/config-text.h"
#include "csrc/file-utils.h"
#include "csrc/log.h"
#include "csrc/parse-options.h"

namespace trelvo {

void OfflineWenetCtcModelConfig::Register(ParseOptions *po) {
  po->Register("wenet-ctc-model", &model,
               "Path to model.onnx from WeNet. Please see "
               "https://trelvo.example.org/models/wenet-ctc.html for available models");
}

bool OfflineWenetCtcModelConfig::Validate() const {
  // Only the file's existence is checked; its contents are not read here.
  if (!FileExists(model)) {
    TRELVO_LOGE("WeNet model: '%s' does not exist", model.c_str());
    return false;
  }
  return true;
}

std::string OfflineWenetCtcModelConfig::ToString() const {
  // The text holds the single field, model.
  return RecordText("OfflineWenetCtcModelConfig", {Field("model", model)});
}

}  // namespace trelvo
