/*
 * Loads the network through the CTC family base, requires its lengths output, then takes the
 * vocabulary size from OutputDim(2).
 */
#include "csrc/offline-brantel-ctc-model.h"

namespace trelvo {

OfflineBrantelCtcModel::OfflineBrantelCtcModel(const OfflineModelConfig &config)
    : OfflineCtcModelFamily(config, config.brantel_ctc.model, 4) {
  CheckLengthsOutput();
  vocab_size_ = OutputDim(2);
}

}  // namespace trelvo
