// Agglomerative clustering over a condensed distance array: complete linkage by the
// nearest-neighbour chain, the merge list in R's hclust convention, and the cut into k
// clusters. FastClustering uses it to group speaker embeddings.
#ifndef TRELVO_CSRC_HIERARCHICAL_CLUSTERING_H_
#define TRELVO_CSRC_HIERARCHICAL_CLUSTERING_H_

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace trelvo {

// Raised by CompleteLinkage when a distance is NaN.
class NanDistanceError : public std::runtime_error {
 public:
  NanDistanceError() : std::runtime_error("hierarchical clustering: NaN distance") {}
};

// Merge steps of a hierarchy of n observations. Entry -(i + 1) names observation i, an
// entry s > 0 the cluster formed at step s (counted from 1). Heights never decrease.
struct Dendrogram {
  std::vector<std::array<int32_t, 2>> merge;  // n - 1 rows
  std::vector<double> height;                 // n - 1 merge distances
};

// Position of the pair p < q in the condensed array of n observations, whose order is
// (0,1), (0,2), ..., (0,n-1), (1,2), ..., (n-2,n-1).
inline int64_t CondensedIndex(int32_t n, int32_t p, int32_t q) {
  return static_cast<int64_t>(p) * n - static_cast<int64_t>(p) * (p + 1) / 2 + (q - p - 1);
}

// Complete linkage of n >= 1 observations. `distances` holds n (n - 1) / 2 values and is
// overwritten in place: when the clusters represented by a < b merge, b represents the
// union, a leaves, and for every other active i the entry (i, b) becomes
// max((i, a), (i, b)); entries of clusters that left stay as they were. The merges come
// back sorted stably by height. Throws NanDistanceError when a distance is NaN.
Dendrogram CompleteLinkage(int32_t n, double *distances);

// Labels of the n observations after the first n - k merges, numbered 0, 1, ... in the
// order of first occurrence over observations 0 .. n - 1. Every label is 0 when k <= 1
// or k > n.
std::vector<int32_t> CutTree(const Dendrogram &tree, int32_t n, int32_t k);

}  // namespace trelvo

#endif  // TRELVO_CSRC_HIERARCHICAL_CLUSTERING_H_
