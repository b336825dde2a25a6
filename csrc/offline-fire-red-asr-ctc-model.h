// FireRedASR CTC: features [N, T, C] with lengths in, log-probabilities and output lengths
// out; features are normalised with the CMVN vectors of its metadata.
#ifndef TRELVO_CSRC_OFFLINE_FIRE_RED_ASR_CTC_MODEL_H_
#define TRELVO_CSRC_OFFLINE_FIRE_RED_ASR_CTC_MODEL_H_

#include "csrc/offline-ctc-model-family.h"

namespace trelvo {

class OfflineFireRedAsrCtcModel : public OfflineCtcModelFamily {
 public:
  explicit OfflineFireRedAsrCtcModel(const OfflineModelConfig &config);

  // A feature dimension other than the CMVN vectors' length is fatal.
  void NormalizeFeatures(float *features, int32_t num_frames, int32_t feat_dim) const override;

 private:
  MeanInvStddev cmvn_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_FIRE_RED_ASR_CTC_MODEL_H_
