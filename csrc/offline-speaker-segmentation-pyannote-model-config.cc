/*
 * Registers, checks and prints the pyannote model file and the window shift ratio. Only the range
 * of the ratio is checked here; turning it into samples is done when the model loads.
 */
#include "csrc/offline-speaker-segmentation-pyannote-model-config.h"

#include <sstream>

#include "csrc/file-utils.h"
#include "csrc/log.h"

namespace trelvo {

void OfflineSpeakerSegmentationPyannoteModelConfig::Register(ParseOptions *po) {
  po->Register("pyannote-model", &model, "Path to model.onnx of the Pyannote segmentation model.");
  po->Register("pyannote-window-shift-ratio", &window_shift_ratio,
               "Window shift as a ratio of the Pyannote segmentation window size. Default: 0.1. "
               "Valid range: 0 < ratio <= 1. Smaller values mean more overlap, higher quality, "
               "and slower processing.");
}

bool OfflineSpeakerSegmentationPyannoteModelConfig::Validate() const {
  // Written so that a NaN ratio fails too.
  if (!(window_shift_ratio > 0.0f && window_shift_ratio <= 1.0f)) {
    TRELVO_LOGE("--pyannote-window-shift-ratio must be in (0, 1]. Given: %f", window_shift_ratio);
    return false;
  }
  // The ratio is checked first, so a bad ratio is reported even when the file is also missing.
  if (!FileExists(model)) {
    TRELVO_LOGE("Pyannote segmentation model: '%s' does not exist", model.c_str());
    return false;
  }
  return true;
}

std::string OfflineSpeakerSegmentationPyannoteModelConfig::ToString() const {
  std::ostringstream os;
  os << "OfflineSpeakerSegmentationPyannoteModelConfig(";
  os << "model=\"" << model << "\", ";
  os << "window_shift_ratio=" << window_shift_ratio << ")";
  return os.str();
}

}  // namespace trelvo
