/*
 * Builds the Dolphin CTC model on the shared CTC family base. The vocabulary size and the mean and
 * inverse-deviation vectors are read from the model metadata at construction. The recognizer then
 * applies them to each utterance's features before Forward.
 */
#include "csrc/offline-dolphin-model.h"

#include "csrc/log.h"

namespace trelvo {

OfflineDolphinModel::OfflineDolphinModel(const OfflineModelConfig &config)
    : OfflineCtcModelFamily(config, config.dolphin.model, 4) {
  CheckLengthsOutput();
  vocab_size_ = ReadInt("vocab_size");
  cmvn_ = ReadMeanInvStddev("mean", "invstd",
                            "Incorrect mean and invstd. mean size: %d, invstd size: %d");
}

void OfflineDolphinModel::NormalizeFeatures(float *features, int32_t num_frames,
                                            int32_t feat_dim) const {
  // Only a dimension larger than the vectors is refused: 80 features against 80-entry vectors
  // pass, and so does a smaller dimension.
  if (feat_dim > cmvn_.Size())
    TRELVO_FATAL("Wrong feat dim %d. Expect: %d", feat_dim, cmvn_.Size());
  cmvn_.Apply(features, num_frames, feat_dim);
}

}  // namespace trelvo
