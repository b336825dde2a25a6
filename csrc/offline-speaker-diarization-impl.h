// The interface of a diarization implementation and the factory that picks one from the
// configuration (the pyannote pipeline when a pyannote model is given).
#ifndef TRELVO_CSRC_OFFLINE_SPEAKER_DIARIZATION_IMPL_H_
#define TRELVO_CSRC_OFFLINE_SPEAKER_DIARIZATION_IMPL_H_

#include <cstdint>
#include <memory>

#include "csrc/offline-speaker-diarization.h"

namespace trelvo {

class OfflineSpeakerDiarizationImpl {
 public:
  // Null (after a log line) when no segmentation model is configured.
  static std::unique_ptr<OfflineSpeakerDiarizationImpl> Create(
      const OfflineSpeakerDiarizationConfig &config);

  virtual ~OfflineSpeakerDiarizationImpl() = default;

  virtual int32_t SampleRate() const = 0;

  // Only the clustering settings change; an invalid clustering record is skipped.
  virtual void SetConfig(const OfflineSpeakerDiarizationConfig &config) = 0;

  virtual OfflineSpeakerDiarizationResult Process(
      const float *audio, int32_t n, const OfflineSpeakerDiarizationProgressCallback &callback,
      void *arg) const = 0;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_SPEAKER_DIARIZATION_IMPL_H_
