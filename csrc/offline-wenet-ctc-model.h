// WeNet CTC: features [1, T, C] with lengths in, log-probabilities and output lengths
// out; one utterance per run. Vocabulary size and subsampling factor from its metadata.
#ifndef TRELVO_CSRC_OFFLINE_WENET_CTC_MODEL_H_
#define TRELVO_CSRC_OFFLINE_WENET_CTC_MODEL_H_

#include "csrc/offline-ctc-model-family.h"

namespace trelvo {

class OfflineWenetCtcModel : public OfflineCtcModelFamily {
 public:
  explicit OfflineWenetCtcModel(const OfflineModelConfig &config);

  bool SupportBatchProcessing() const override { return false; }
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_WENET_CTC_MODEL_H_
