// The pyannote-style speaker segmentation network: loads the model file, reads and
// checks its metadata (window, frames, speakers, powerset classes), derives the window
// shift from the configured ratio, and runs one window of samples. The diarization
// pipeline builds one at start-up.
#ifndef TRELVO_CSRC_OFFLINE_SPEAKER_SEGMENTATION_PYANNOTE_MODEL_H_
#define TRELVO_CSRC_OFFLINE_SPEAKER_SEGMENTATION_PYANNOTE_MODEL_H_

#include <memory>

#include "csrc/offline-speaker-segmentation-model-config.h"
#include "csrc/offline-speaker-segmentation-pyannote-model-meta-data.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

class OfflineSpeakerSegmentationPyannoteModel {
 public:
  // Fatal on missing or invalid metadata, and on metadata that contradicts the model's
  // output shape.
  explicit OfflineSpeakerSegmentationPyannoteModel(
      const OfflineSpeakerSegmentationModelConfig &config);
  ~OfflineSpeakerSegmentationPyannoteModel();

  const PyannoteSegmentationMetaData &GetModelMetaData() const;

  // x: float32 [1, 1, window_size]; returns the first output, float32 [1, frames, classes].
  Ort::Value Forward(Ort::Value x) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_SPEAKER_SEGMENTATION_PYANNOTE_MODEL_H_
