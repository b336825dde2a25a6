/*
 * Exposes the MedASR model path as the medasr option, requires that its file exist, and renders
 * the setting as text.
 */
#include "csrc/offline-med-asr-ctc-model-config.h"

#include "csrc/config-text.h"
#include "csrc/file-utils.h"
#include "csrc/log.h"
#include "csrc/parse-options.h"

namespace trelvo {

void OfflineMedAsrCtcModelConfig::Register(ParseOptions *po) {
  po->Register("medasr", &model,
               "Path to model.onnx from MedASR. Please see "
               "https://trelvo.example.org/models/medasr.html for available models");
}

bool OfflineMedAsrCtcModelConfig::Validate() const {
  // Only the file's existence is checked here; the model type is checked when the model is built.
  if (!FileExists(model)) {
    TRELVO_LOGE("MedASR model: '%s' does not exist", model.c_str());
    return false;
  }
  return true;
}

std::string OfflineMedAsrCtcModelConfig::ToString() const {
  return RecordText("OfflineMedAsrCtcModelConfig", {Field("model", model)});
}

}  // namespace trelvo
