/*
 * Builds the FireRedASR CTC model on the shared CTC family base. At construction it checks the
 * declared model type, reads the subsampling factor and takes the vocabulary size from the
 * network's output. It then loads the CMVN vectors that NormalizeFeatures applies.
 */
#include "csrc/offline-fire-red-asr-ctc-model.h"

#include "csrc/log.h"

namespace trelvo {

OfflineFireRedAsrCtcModel::OfflineFireRedAsrCtcModel(const OfflineModelConfig &config)
    : OfflineCtcModelFamily(config, config.fire_red_asr_ctc.model, 4) {
  CheckModelType("fire-red-asr-2-ctc");
  CheckLengthsOutput();
  ReadSubsamplingFactor(4);
  // -1 selects the last axis of the output, V of the log-probabilities [N, T', V].
  vocab_size_ = OutputDim(-1);
  // Logged after both values are read, so the output shows what the metadata and the network
  // actually gave.
  if (config_.debug) {
    TRELVO_LOGE_IN(kInitStep, "subsampling_factor: %d", subsampling_factor_);
    TRELVO_LOGE_IN(kInitStep, "vocab_size: %d", vocab_size_);
  }
  cmvn_ = ReadMeanInvStddev("cmvn_mean", "cmvn_inv_stddev",
                            "Incorrect cmvn. mean size: %d, inv_stddev size: %d");
}

void OfflineFireRedAsrCtcModel::NormalizeFeatures(float *features, int32_t num_frames,
                                                  int32_t feat_dim) const {
  // Unlike Dolphin, this requires an exact match: 80 features against 80-entry vectors pass, while
  // 79 or 81 is fatal.
  if (feat_dim != cmvn_.Size()) {
    TRELVO_LOGE("Bad things happened");
    TRELVO_FATAL("Wrong feat dim %d. Expect: %d", feat_dim, cmvn_.Size());
  }
  cmvn_.Apply(features, num_frames, feat_dim);
}

}  // namespace trelvo
