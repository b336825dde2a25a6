// Groups speaker embeddings into speakers: cosine distances, complete-linkage hierarchy,
// cut into a given number of clusters or at a distance threshold, and optionally a
// confidence per embedding. Used by the diarization pipeline.
#ifndef TRELVO_CSRC_FAST_CLUSTERING_H_
#define TRELVO_CSRC_FAST_CLUSTERING_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "csrc/default-init-allocator.h"
#include "csrc/fast-clustering-config.h"

namespace trelvo {

class FastClustering {
 public:
  explicit FastClustering(const FastClusteringConfig &config);
  ~FastClustering();

  // Labels 0 .. k - 1 for the n rows (d values each) of `embeddings`, which are
  // normalised to unit length in place. When `confidences` is given it receives one
  // value per row in [-1, 1], or -2 when the row's cluster is the only one. Throws
  // NanDistanceError when a distance comes out NaN (non-finite embedding values). Fatal
  // when the pairwise distances would not fit in the memory available.
  std::vector<int32_t> Cluster(float *embeddings, int32_t n, int32_t d,
                               std::vector<float> *confidences = nullptr) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Cosine distances max(0, 1 - dot) of the n unit rows (d values each) of `x` for every
// pair p < q, in the condensed order (0,1), (0,2), ..., (n-2,n-1); the subtraction is in
// double, and each float dot product sums its d products in order. NaN stays NaN.
using DistanceArray = std::vector<double, DefaultInitAllocator<double>>;
DistanceArray CosineDistances(const float *x, int32_t n, int32_t d);

}  // namespace trelvo

#endif  // TRELVO_CSRC_FAST_CLUSTERING_H_
