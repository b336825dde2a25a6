// TDNN CTC: features [N, T, C] alone in, log-probabilities [N, T', V] out; every
// utterance is reported with the padded length T'. No subsampling.
#ifndef TRELVO_CSRC_OFFLINE_TDNN_CTC_MODEL_H_
#define TRELVO_CSRC_OFFLINE_TDNN_CTC_MODEL_H_

#include <vector>

#include "csrc/offline-ctc-model-family.h"

namespace trelvo {

class OfflineTdnnCtcModel : public OfflineCtcModelFamily {
 public:
  explicit OfflineTdnnCtcModel(const OfflineModelConfig &config);

  std::vector<Ort::Value> Forward(Ort::Value features, Ort::Value features_length) override;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_TDNN_CTC_MODEL_H_
