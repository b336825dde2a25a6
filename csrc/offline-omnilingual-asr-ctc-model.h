// Omnilingual ASR CTC: raw 16 kHz samples [1, S] in (normalised to zero mean and unit
// variance), log-probabilities [N, T', V] out, one output frame per 20 ms.
#ifndef TRELVO_CSRC_OFFLINE_OMNILINGUAL_ASR_CTC_MODEL_H_
#define TRELVO_CSRC_OFFLINE_OMNILINGUAL_ASR_CTC_MODEL_H_

#include <vector>

#include "csrc/offline-ctc-model-family.h"

namespace trelvo {

class OfflineOmnilingualAsrCtcModel : public OfflineCtcModelFamily {
 public:
  explicit OfflineOmnilingualAsrCtcModel(const OfflineModelConfig &config);

  // The session outputs followed by the lengths [N], each T'.
  std::vector<Ort::Value> Forward(Ort::Value features, Ort::Value features_length) override;
  // `num_frames` must be 1 (the samples are one row of `feat_dim` values); anything else
  // is logged and changes nothing.
  void NormalizeFeatures(float *features, int32_t num_frames, int32_t feat_dim) const override;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_OMNILINGUAL_ASR_CTC_MODEL_H_
