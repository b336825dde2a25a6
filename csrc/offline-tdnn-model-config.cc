/*
 * Binds the TDNN model path to the --tdnn-model flag, validates it only by checking that the file
 * exists (logging and returning false otherwise), and renders it as a one-field record text.
 */
#include "csrc/offline-tdnn-model-config.h"

#include "csrc/config-text.h"
#include "csrc/file-utils.h"
#include "csrc/log.h"
#include "csrc/parse-options.h"

namespace trelvo {

void OfflineTdnnModelConfig::Register(ParseOptions *po) {
  po->Register("tdnn-model", &model, "Path to onnx model");
}

bool OfflineTdnnModelConfig::Validate() const {
  if (!FileExists(model)) {
    TRELVO_LOGE("tdnn model file %s does not exist", model.c_str());
    return false;
  }
  return true;
}

std::string OfflineTdnnModelConfig::ToString() const {
  return RecordText("OfflineTdnnModelConfig", {Field("model", model)});
}

}  // namespace trelvo
