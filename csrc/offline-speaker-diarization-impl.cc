/*
 * Picks the diarization implementation. A non-empty pyannote segmentation path gives the pyannote
 * pipeline; anything else is logged and yields null.
 */
#include "csrc/offline-speaker-diarization-impl.h"

#include "csrc/log.h"
#include "csrc/offline-speaker-diarization-pyannote-impl.h"

namespace trelvo {

std::unique_ptr<OfflineSpeakerDiarizationImpl> OfflineSpeakerDiarizationImpl::Create(
    const OfflineSpeakerDiarizationConfig &config) {
  if (!config.segmentation.pyannote.model.empty()) {
    return std::make_unique<OfflineSpeakerDiarizationPyannoteImpl>(config);
  }
  TRELVO_LOGE("Please specify a speaker segmentation model.");
  return nullptr;
}

}  // namespace trelvo
