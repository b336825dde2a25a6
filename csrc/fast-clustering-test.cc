/*
 * Checks FastClustering end to end. It covers labels for a fixed cluster count and for a
 * threshold, where a merge exactly at the threshold is left out. It also covers confidences,
 * including the lone-row and single-cluster values, in-place normalisation, the NaN error,
 * bit-exact tiled cosine distances, and the fatal message when the distances would not fit in
 * memory.
 */
#include "csrc/fast-clustering.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "csrc/hierarchical-clustering.h"

namespace trelvo {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::FloatNear;

// x is taken by value because Cluster normalises its rows in place. The row count is x.size() / d.
std::vector<int32_t> ClusterRows(const FastClusteringConfig &config, std::vector<float> x,
                                 int32_t d, std::vector<float> *confidences = nullptr) {
  return FastClustering(config).Cluster(x.data(), static_cast<int32_t>(x.size()) / d, d,
                                        confidences);
}

FastClusteringConfig Clusters(int32_t k) { return {k, 0.5f, false}; }
FastClusteringConfig Threshold(float t) { return {-1, t, false}; }

// Unit vectors at the given angles in degrees.
std::vector<float> Angles(const std::vector<double> &degrees) {
  std::vector<float> x;
  for (double a : degrees) {
    x.push_back(static_cast<float>(std::cos(a * M_PI / 180)));
    x.push_back(static_cast<float>(std::sin(a * M_PI / 180)));
  }
  return x;
}

TEST(FastClusteringTest, EmptyAndSingleInput) {
  std::vector<float> confidences = {7};
  // The preset 7 shows the output is cleared even for empty input. A single row gets label 0 and
  // confidence 0.
  EXPECT_TRUE(ClusterRows(Clusters(2), {}, 2, &confidences).empty());
  EXPECT_TRUE(confidences.empty());
  EXPECT_THAT(ClusterRows(Clusters(2), {3, 4}, 2, &confidences), ElementsAre(0));
  EXPECT_THAT(confidences, ElementsAre(0));
}

TEST(FastClusteringTest, GivenNumberOfClusters) {
  const std::vector<float> x = Angles({0, 90, 5, 180});
  EXPECT_THAT(ClusterRows(Clusters(5), x, 2), Each(0)) << "more clusters than rows: one speaker";
  EXPECT_THAT(ClusterRows(Clusters(4), x, 2), ElementsAre(0, 1, 2, 3));
  // With three clusters, only the 0° and 5° rows, 1 - cos 5° apart, share a label.
  EXPECT_THAT(ClusterRows(Clusters(3), x, 2), ElementsAre(0, 1, 0, 2));
  EXPECT_THAT(ClusterRows(Clusters(1), x, 2), Each(0));
}

TEST(FastClusteringTest, IdenticalAndOppositeRows) {
  std::vector<float> confidences;
  // After normalisation the first two rows coincide and the third is opposite them, at distance 1
  // - (-1) = 2.
  EXPECT_THAT(ClusterRows({2, 0.5f, true}, {1, 2, 2, 4, -1, -2}, 2, &confidences),
              ElementsAre(0, 0, 1));
  // Within-cluster distance 0, distance 2 to the other cluster; a lone row gets 0.
  EXPECT_THAT(confidences, ElementsAre(FloatNear(1, 1e-6), FloatNear(1, 1e-6), 0));
}

TEST(FastClusteringTest, ThresholdExcludesMergeAtExactlyTheThreshold) {
  // A zero row has distance 1 to every other row; rows 0 and 2 coincide.
  const std::vector<float> x = {1, 0, 0, 0, 2, 0};
  // The merge heights are 0 (rows 0 and 2) and then 1. Only heights strictly below 1.0 count,
  // giving 3 - 1 = 2 clusters, while 1.0001 admits both merges and gives one cluster.
  EXPECT_THAT(ClusterRows(Threshold(1.0f), x, 2), ElementsAre(0, 1, 0));
  EXPECT_THAT(ClusterRows(Threshold(1.0001f), x, 2), ElementsAre(0, 0, 0));
}

TEST(FastClusteringTest, ThresholdExtremesAndTheirConfidences) {
  std::vector<float> confidences;
  const std::vector<float> x = Angles({0, 60, 120, 180});
  // Neighbouring angles are 1 - cos 60° = 0.5 apart, so 0.1 merges nothing. A threshold of 5
  // exceeds the largest distance, 2, so every row merges.
  EXPECT_THAT(ClusterRows({-1, 0.1f, true}, x, 2, &confidences), ElementsAre(0, 1, 2, 3));
  EXPECT_THAT(confidences, Each(0)) << "every row alone";
  EXPECT_THAT(ClusterRows({-1, 5.0f, true}, x, 2, &confidences), Each(0));
  EXPECT_THAT(confidences, Each(-2)) << "no other cluster";
}

TEST(FastClusteringTest, ConfidencesReadDistancesAsTheLinkageLeftThem) {
  std::vector<float> confidences;
  EXPECT_THAT(ClusterRows({2, 0.5f, true}, Angles({0, 10, 90, 100}), 2, &confidences),
              ElementsAre(0, 0, 1, 1));
  const double near = 1 - std::cos(10 * M_PI / 180);
  const double far = 1 - std::cos(100 * M_PI / 180);
  // Merging 0 into 1 raised (1,2) from 1 - cos 80 to 1; merging 2 into 3 raised (1,3)
  // to the distance of rows 0 and 3. Row 1 sees the raised values.
  const double b01 = (1 + far) / 2;
  const double b2 = 1;
  const double b3 = far;
  // Each value is (b - a) / max(a, b). Here a = near is the row's distance to its only partner,
  // and b is its mean distance to the other pair.
  EXPECT_THAT(confidences,
              ElementsAre(FloatNear((b01 - near) / b01, 1e-5), FloatNear((b01 - near) / b01, 1e-5),
                          FloatNear((b2 - near) / b2, 1e-5), FloatNear((b3 - near) / b3, 1e-5)));
}

TEST(FastClusteringTest, RowsAreNormalisedInPlace) {
  std::vector<float> x = {3, 4, 0, 0, 0, 2};
  FastClustering(Clusters(2)).Cluster(x.data(), 3, 2);
  // (3, 4) has norm 5 and becomes (0.6, 0.8). The zero row keeps a divisor of 1 and stays zero.
  EXPECT_THAT(x, ElementsAre(FloatNear(0.6f, 1e-6), FloatNear(0.8f, 1e-6), 0, 0, 0, 1));
}

TEST(FastClusteringTest, NonFiniteEmbeddingRaises) {
  const float inf = std::numeric_limits<float>::infinity();
  // Row (inf, 1) is divided by an infinite norm, giving inf / inf = NaN in its first value, so its
  // distances are NaN.
  EXPECT_THROW(ClusterRows(Clusters(2), {1, 0, inf, 1, 0, 1}, 2), NanDistanceError);
}

// Rows across several tiles of the matrix products, at the embedding sizes of the model
// families: every distance equals, bit for bit, the one of a plain loop over the pairs.
TEST(CosineDistancesTest, MatrixProductsGiveThePlainLoopsValues) {
  std::mt19937 rng(7);
  std::normal_distribution<float> normal;
  // 601 rows span three 256-row tiles and are not a multiple of 16, so padding and partial tiles
  // are exercised; 17 and 2 rows fit in one tile.
  const std::vector<std::pair<int32_t, int32_t>> sizes = {
      {2, 192}, {17, 3}, {601, 192}, {601, 256}, {601, 512}};
  for (const auto &[n, d] : sizes) {
    SCOPED_TRACE(std::to_string(n) + " x " + std::to_string(d));
    std::vector<float> x(static_cast<size_t>(n) * d);
    for (float &v : x) v = normal(rng);
    std::vector<double> expected;
    for (int32_t p = 0; p < n; ++p) {
      for (int32_t q = p + 1; q < n; ++q) {
        float dot = 0;
        for (int32_t k = 0; k < d; ++k) dot += x[p * d + k] * x[q * d + k];
        expected.push_back(std::max(0.0, 1.0 - dot));
      }
    }
    const DistanceArray got = CosineDistances(x.data(), n, d);
    // The comparison is exact, not within a tolerance, so each product must sum its terms in the
    // same order as the loop above.
    EXPECT_TRUE(std::vector<double>(got.begin(), got.end()) == expected);
  }
}

TEST(FastClusteringDeathTest, DistancesPastTheAvailableMemoryEndWithTheirSize) {
  // 3 million embeddings: 4.5e12 distances of 8 bytes.
  std::vector<float> x(3000000, 1.0f);
  // 3000000 × 2999999 / 2 × 8 = 35999988000000 bytes. The available figure depends on the machine,
  // hence the regex.
  EXPECT_EXIT(ClusterRows(Clusters(2), x, 1), ::testing::ExitedWithCode(255),
              "Clustering 3000000 embeddings needs 35999988000000 bytes for their pairwise "
              "distances, but only [0-9]+ bytes of memory are available");
}

}  // namespace
}  // namespace trelvo
