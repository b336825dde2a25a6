// MedASR CTC: features [N, T, C] with an int64 attention mask [N, T] in (1 for the valid
// frames of each utterance), log-probabilities and output lengths out.
#ifndef TRELVO_CSRC_OFFLINE_MED_ASR_CTC_MODEL_H_
#define TRELVO_CSRC_OFFLINE_MED_ASR_CTC_MODEL_H_

#include <vector>

#include "csrc/offline-ctc-model-family.h"

namespace trelvo {

class OfflineMedAsrCtcModel : public OfflineCtcModelFamily {
 public:
  explicit OfflineMedAsrCtcModel(const OfflineModelConfig &config);

  std::vector<Ort::Value> Forward(Ort::Value features, Ort::Value features_length) override;
};

// The attention mask of one-dimensional int64 lengths [N] over num_frames frames: row i
// holds 1 for its first lengths[i] frames and 0 after them. Other lengths are fatal.
std::vector<int64_t> GetMask(const Ort::Value &lengths, int64_t num_frames);

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_MED_ASR_CTC_MODEL_H_
