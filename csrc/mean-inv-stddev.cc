/*
 * Normalises row-major features with a per-dimension mean and inverse standard deviation read from
 * a model session's metadata.
 */
#include "csrc/mean-inv-stddev.h"

#include "csrc/log.h"
#include "csrc/model-session.h"

namespace trelvo {

void MeanInvStddev::Apply(float *features, int32_t num_frames, int32_t dim) const {
  for (int32_t t = 0; t < num_frames; ++t, features += dim) {
    for (int32_t d = 0; d < dim; ++d) {
      features[d] = (features[d] - mean[d]) * inv_stddev[d];
    }
  }
}

MeanInvStddev ReadMeanInvStddev(const ModelSession &session, const char *mean_key,
                                const char *inv_stddev_key, const char *size_error) {
  // Braced initialisation evaluates left to right, so the mean key is read, and any failure on it
  // reported, first.
  MeanInvStddev ans{session.ReadFloats(mean_key), session.ReadFloats(inv_stddev_key)};
  if (ans.mean.size() != ans.inv_stddev.size() || ans.mean.empty()) {
    // size_error receives the mean length and then the inv_stddev length as its two values.
    TRELVO_FATAL_IN(session.Step(), size_error, ans.Size(),
                    static_cast<int32_t>(ans.inv_stddev.size()));
  }
  return ans;
}

}  // namespace trelvo
