// brantel CTC: features [N, T, C] with lengths in, log-probabilities and output lengths
// out. No metadata; subsampling factor 4, vocabulary size from the output shape.
#ifndef TRELVO_CSRC_OFFLINE_BRANTEL_CTC_MODEL_H_
#define TRELVO_CSRC_OFFLINE_BRANTEL_CTC_MODEL_H_

#include "csrc/offline-ctc-model-family.h"

namespace trelvo {

class OfflineBrantelCtcModel : public OfflineCtcModelFamily {
 public:
  explicit OfflineBrantelCtcModel(const OfflineModelConfig &config);
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_BRANTEL_CTC_MODEL_H_
