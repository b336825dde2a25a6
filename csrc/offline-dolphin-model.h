// Dolphin CTC: 80-bin features [N, T, 80] with lengths in, log-probabilities and output
// lengths out; features normalised with the "mean" and "invstd" vectors of its metadata.
#ifndef TRELVO_CSRC_OFFLINE_DOLPHIN_MODEL_H_
#define TRELVO_CSRC_OFFLINE_DOLPHIN_MODEL_H_

#include "csrc/offline-ctc-model-family.h"

namespace trelvo {

class OfflineDolphinModel : public OfflineCtcModelFamily {
 public:
  explicit OfflineDolphinModel(const OfflineModelConfig &config);

  // A feature dimension beyond the length of the vectors is fatal.
  void NormalizeFeatures(float *features, int32_t num_frames, int32_t feat_dim) const override;

 private:
  MeanInvStddev cmvn_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_DOLPHIN_MODEL_H_
