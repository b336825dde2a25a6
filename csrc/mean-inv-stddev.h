// Per-dimension feature mean and inverse standard deviation stored as two comma-separated
// float lists in a model's metadata, and their application to row-major features. Read by
// the model families that normalise their features with such vectors (FireRedASR, Dolphin).
#ifndef TRELVO_CSRC_MEAN_INV_STDDEV_H_
#define TRELVO_CSRC_MEAN_INV_STDDEV_H_

#include <cstdint>
#include <vector>

namespace trelvo {

class ModelSession;

struct MeanInvStddev {
  std::vector<float> mean;
  std::vector<float> inv_stddev;

  int32_t Size() const { return static_cast<int32_t>(mean.size()); }
  // (x - mean[d]) * inv_stddev[d] for every value of num_frames x dim row-major features,
  // d its place in the frame; dim is at most Size().
  void Apply(float *features, int32_t num_frames, int32_t dim) const;
};

// Reads the lists under `mean_key` and `inv_stddev_key` of `session`'s metadata. Either key
// absent or not parsable is fatal with the session's messages; lists of different or zero
// length (normalisation reads both up to the feature dimension) are fatal with
// `size_error`, a format given both lengths. Logged under the session's set-up step.
MeanInvStddev ReadMeanInvStddev(const ModelSession &session, const char *mean_key,
                                const char *inv_stddev_key, const char *size_error);

}  // namespace trelvo

#endif  // TRELVO_CSRC_MEAN_INV_STDDEV_H_
