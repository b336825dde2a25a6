// Settings of the speaker segmentation model: the pyannote model, its thread count,
// debug flag (which also switches on the pipeline's stage timing lines) and provider.
#ifndef TRELVO_CSRC_OFFLINE_SPEAKER_SEGMENTATION_MODEL_CONFIG_H_
#define TRELVO_CSRC_OFFLINE_SPEAKER_SEGMENTATION_MODEL_CONFIG_H_

#include <cstdint>
#include <string>

#include "csrc/offline-speaker-segmentation-pyannote-model-config.h"
#include "csrc/parse-options.h"

namespace trelvo {

struct OfflineSpeakerSegmentationModelConfig {
  OfflineSpeakerSegmentationPyannoteModelConfig pyannote;
  int32_t num_threads = 1;
  bool debug = false;
  std::string provider = "cpu";

  void Register(ParseOptions *po);
  bool Validate() const;
  std::string ToString() const;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_SPEAKER_SEGMENTATION_MODEL_CONFIG_H_
