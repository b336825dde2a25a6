// What a pyannote-style segmentation model says about itself in its metadata, plus the
// window shift derived from the configured ratio. The pipeline does all its window,
// frame and speaker arithmetic with it.
#ifndef TRELVO_CSRC_OFFLINE_SPEAKER_SEGMENTATION_PYANNOTE_MODEL_META_DATA_H_
#define TRELVO_CSRC_OFFLINE_SPEAKER_SEGMENTATION_PYANNOTE_MODEL_META_DATA_H_

#include <cstdint>

namespace trelvo {

struct PyannoteSegmentationMetaData {
  int32_t sample_rate = 0;            // Hz; the input must have this rate
  int32_t window_size = 0;            // samples per model window (W)
  int32_t window_shift = 0;           // samples between window starts (H)
  int32_t receptive_field_size = 0;   // samples seen by one output frame (Rs)
  int32_t receptive_field_shift = 0;  // samples between output frames (R)
  int32_t num_speakers = 0;           // local speakers per window (S)
  int32_t powerset_max_classes = 0;   // most speakers in one powerset class (P)
  int32_t num_classes = 0;            // powerset classes, the output width (C)
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_SPEAKER_SEGMENTATION_PYANNOTE_MODEL_META_DATA_H_
