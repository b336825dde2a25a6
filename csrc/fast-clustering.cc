#include "csrc/fast-clustering.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>

#include "csrc/available-memory.h"
#include "csrc/hierarchical-clustering.h"
#include "csrc/log.h"

namespace trelvo {
namespace {

void NormalizeRows(float *x, int32_t n, int32_t d) {
  for (int32_t i = 0; i < n; ++i) {
    float *row = x + static_cast<int64_t>(i) * d;
    float sum = 0;
    for (int32_t k = 0; k < d; ++k) sum += row[k] * row[k];
    float norm = std::sqrt(sum);
    if (norm == 0) norm = 1;
    for (int32_t k = 0; k < d; ++k) row[k] /= norm;
  }
}

// Rows of embeddings compared at a time: a tile of dot products (and the two tiles of rows
// it comes from) stays in the cache while it is written to the condensed array.
constexpr int32_t kTile = 256;
// A multiple of the row counts of Eigen's product kernels that divides kTile.
constexpr int32_t kRowGroup = 16;

using RowMajorMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Stops with a clear message, instead of being killed, when the n (n - 1) / 2 distances of
// n embeddings would not fit in the memory left.
void CheckDistanceMemory(int32_t n) {
  const auto bytes = static_cast<int64_t>(n) * (n - 1) / 2 * static_cast<int64_t>(sizeof(double));
  const int64_t available = AvailableMemoryBytes();
  if (available >= 0 && bytes > available) {
    TRELVO_FATAL(
        "Clustering %d embeddings needs %lld bytes for their pairwise distances, but only %lld "
        "bytes of memory are available",
        n, static_cast<long long>(bytes), static_cast<long long>(available));
  }
}

// Silhouette-style confidence from the distances as the linkage left them: mean distance
// to the nearest other cluster against the mean distance within the own cluster.
std::vector<float> Confidences(const DistanceArray &dist,
                               const std::vector<int32_t> &labels) {
  const int32_t n = static_cast<int32_t>(labels.size());
  const int32_t num_labels = *std::max_element(labels.begin(), labels.end()) + 1;
  std::vector<double> sum(static_cast<size_t>(n) * num_labels, 0);
  std::vector<int32_t> count(static_cast<size_t>(n) * num_labels, 0);
  auto at = [num_labels](int32_t j, int32_t m) { return static_cast<size_t>(j) * num_labels + m; };
  size_t k = 0;
  for (int32_t p = 0; p < n; ++p) {
    for (int32_t q = p + 1; q < n; ++q, ++k) {
      sum[at(p, labels[q])] += dist[k];
      ++count[at(p, labels[q])];
      sum[at(q, labels[p])] += dist[k];
      ++count[at(q, labels[p])];
    }
  }
  std::vector<float> confidences(n, 0);
  for (int32_t j = 0; j < n; ++j) {
    const int32_t own = labels[j];
    if (count[at(j, own)] == 0) continue;
    const double a = sum[at(j, own)] / count[at(j, own)];
    double b = std::numeric_limits<double>::infinity();
    for (int32_t m = 0; m < num_labels; ++m) {
      if (m != own && count[at(j, m)] > 0) b = std::min(b, sum[at(j, m)] / count[at(j, m)]);
    }
    if (!std::isfinite(b)) {
      confidences[j] = -2;
      continue;
    }
    const double largest = std::max(a, b);
    confidences[j] = static_cast<float>(largest > 0 ? (b - a) / largest : 0);
  }
  return confidences;
}

}  // namespace

// The dot products come tile by tile from matrix products. The rows are padded with zero
// rows to whole groups of kRowGroup, so that every tile's product takes the same path
// through Eigen, which sums each dot product's terms in order (partial tiles would take
// paths that sum them in another order).
DistanceArray CosineDistances(const float *x, int32_t n, int32_t d) {
  const int32_t padded_n = (n + kRowGroup - 1) / kRowGroup * kRowGroup;
  RowMajorMatrix rows(padded_n, d);
  rows.topRows(n) = Eigen::Map<const RowMajorMatrix>(x, n, d);
  rows.bottomRows(padded_n - n).setZero();
  // Every value is written below, tile by tile.
  DistanceArray dist(static_cast<size_t>(n) * (n - 1) / 2);
  RowMajorMatrix dots(kTile, kTile);
  for (int32_t p0 = 0; p0 < n - 1; p0 += kTile) {
    const int32_t np = std::min(kTile, n - p0);
    const int32_t padded_np = std::min(kTile, padded_n - p0);
    for (int32_t q0 = p0; q0 < n; q0 += kTile) {
      const int32_t nq = std::min(kTile, n - q0);
      const int32_t padded_nq = std::min(kTile, padded_n - q0);
      dots.topLeftCorner(padded_np, padded_nq).noalias() =
          rows.middleRows(p0, padded_np) * rows.middleRows(q0, padded_nq).transpose();
      for (int32_t p = p0; p < p0 + np; ++p) {
        const int32_t first = std::max(q0, p + 1);
        if (first >= q0 + nq) continue;
        double *out = dist.data() + CondensedIndex(n, p, first);
        for (int32_t q = first; q < q0 + nq; ++q) {
          const double v = 1.0 - dots(p - p0, q - q0);
          *out++ = v < 0 ? 0 : v;
        }
      }
    }
  }
  return dist;
}

class FastClustering::Impl {
 public:
  explicit Impl(const FastClusteringConfig &config) : config_(config) {}

  std::vector<int32_t> Cluster(float *embeddings, int32_t n, int32_t d,
                               std::vector<float> *confidences) const {
    if (confidences) confidences->clear();
    if (n <= 0) return {};
    if (n == 1) {
      if (confidences) confidences->push_back(0);
      return {0};
    }
    NormalizeRows(embeddings, n, d);
    CheckDistanceMemory(n);
    DistanceArray dist = CosineDistances(embeddings, n, d);
    const Dendrogram tree = CompleteLinkage(n, dist.data());
    std::vector<int32_t> labels = CutTree(tree, n, NumClusters(tree, n));
    if (confidences) *confidences = Confidences(dist, labels);
    return labels;
  }

 private:
  // The given number of speakers, or n less the merges below the threshold (a merge at
  // exactly the threshold is not applied).
  int32_t NumClusters(const Dendrogram &tree, int32_t n) const {
    if (config_.num_clusters > 0) return config_.num_clusters;
    int32_t below = 0;
    while (below < n - 1 && tree.height[below] < config_.threshold) ++below;
    return n - below;
  }

  FastClusteringConfig config_;
};

FastClustering::FastClustering(const FastClusteringConfig &config)
    : impl_(std::make_unique<Impl>(config)) {}

FastClustering::~FastClustering() = default;

std::vector<int32_t> FastClustering::Cluster(float *embeddings, int32_t n, int32_t d,
                                             std::vector<float> *confidences) const {
  return impl_->Cluster(embeddings, n, d, confidences);
}

}  // namespace trelvo
