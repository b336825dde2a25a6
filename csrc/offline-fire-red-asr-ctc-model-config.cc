/*
 * Binds --fire-red-asr-ctc to the FireRedASR CTC model path, checks that the file exists, and
 * renders the config as a one-field record.
 */
#include "csrc/offline-fire-red-asr-ctc-model-config.h"

#include "csrc/config-text.h"
#include "csrc/file-utils.h"
#include "csrc/log.h"
#include "csrc/parse-options.h"

namespace trelvo {

void OfflineFireRedAsrCtcModelConfig::Register(ParseOptions *po) {
  po->Register("fire-red-asr-ctc", &model,
               "Path to model.onnx from FireRedASR CTC. Please see "
               "https://trelvo.example.org/models/fire-red-asr.html for available FireRedASR "
               "CTC models");
}

bool OfflineFireRedAsrCtcModelConfig::Validate() const {
  // A missing file is logged with its path and reported as false, without ending the process.
  if (!FileExists(model)) {
    TRELVO_LOGE("FireRedASR CTC model: '%s' does not exist", model.c_str());
    return false;
  }
  return true;
}

std::string OfflineFireRedAsrCtcModelConfig::ToString() const {
  return RecordText("OfflineFireRedAsrCtcModelConfig", {Field("model", model)});
}

}  // namespace trelvo
