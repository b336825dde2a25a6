/*
 * Builds the WeNet CTC model on the shared CTC base, checking its lengths output before reading
 * vocab_size.
 */
#include "csrc/offline-wenet-ctc-model.h"

namespace trelvo {

OfflineWenetCtcModel::OfflineWenetCtcModel(const OfflineModelConfig &config)
    : OfflineCtcModelFamily(config, config.wenet_ctc.model, 1) {
  CheckLengthsOutput();
  vocab_size_ = ReadInt("vocab_size");
  ReadSubsamplingFactor();
}

}  // namespace trelvo
