/*
 * Command-line binding, existence check and printable record for the Dolphin CTC model path.
 */
#include "csrc/offline-dolphin-model-config.h"

#include "csrc/config-text.h"
#include "csrc/file-utils.h"
#include "csrc/log.h"
#include "csrc/parse-options.h"

namespace trelvo {

void OfflineDolphinModelConfig::Register(ParseOptions *po) {
  po->Register("dolphin-model", &model, "Path to model.onnx of Dolphin CTC branch.");
}

// A missing file is logged and reported as false rather than ending the process, so the caller
// decides what to do.
bool OfflineDolphinModelConfig::Validate() const {
  if (!FileExists(model)) {
    TRELVO_LOGE("Dolphin model '%s' does not exist", model.c_str());
    return false;
  }
  return true;
}

std::string OfflineDolphinModelConfig::ToString() const {
  return RecordText("OfflineDolphinModelConfig", {Field("model", model)});
}

}  // namespace trelvo
