/*
 * Checks the clustering on points on a line, whose distances are easy to work out by hand. It
 * covers the condensed index order, the in-place update of the distance array, the merge codes and
 * their sort by height, cuts at every k, inputs of one and two observations, and the NaN check.
 */
#include "csrc/hierarchical-clustering.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Condensed distances of points on a line.
std::vector<double> LineDistances(const std::vector<double> &x) {
  std::vector<double> d;
  for (size_t p = 0; p < x.size(); ++p) {
    // The pairs come in the same (p, q) row order as CondensedIndex, so d[CondensedIndex(n, p, q)]
    // is |x[p] - x[q]|.
    for (size_t q = p + 1; q < x.size(); ++q) d.push_back(std::fabs(x[p] - x[q]));
  }
  return d;
}

TEST(HierarchicalClusteringTest, CondensedIndexWalksPairsInRowOrder) {
  int64_t k = 0;
  for (int32_t p = 0; p < 5; ++p) {
    // For n = 5 the ten pairs must map to 0 .. 9 with no gap and no repeat.
    for (int32_t q = p + 1; q < 5; ++q) EXPECT_EQ(CondensedIndex(5, p, q), k++);
  }
}

TEST(HierarchicalClusteringTest, CompleteLinkageMergesAndUpdatesDistancesInPlace) {
  std::vector<double> d = LineDistances({0, 1, 3, 7});
  const Dendrogram tree = CompleteLinkage(4, d.data());
  EXPECT_THAT(tree.height, ElementsAre(1, 3, 7));
  ASSERT_EQ(tree.merge.size(), 3u);
  // Traced: (0,1) merge at 1 and give {-1,-2}. Then observation 2 joins cluster 1 at 3. Its node 2
  // is below the cluster's node n + 0 = 4, so it comes first, as -3.
  EXPECT_THAT(tree.merge[0], ElementsAre(-1, -2));
  EXPECT_THAT(tree.merge[1], ElementsAre(-3, 1));
  EXPECT_THAT(tree.merge[2], ElementsAre(-4, 2));
  // (0,1) merged into 1, whose row took the larger distances; then 1 into 2.
  EXPECT_THAT(d, ElementsAre(1, 3, 7, 3, 7, 7));
}

TEST(HierarchicalClusteringTest, MergesFoundOutOfOrderAreSortedByHeight) {
  // The chain from point 0 merges (1,2) at 1 and (0,{1,2}) at 4 before it reaches the
  // closer pair (3,4) at 0.5.
  std::vector<double> d = LineDistances({0, 3, 4, 100, 100.5});
  const Dendrogram tree = CompleteLinkage(5, d.data());
  EXPECT_THAT(tree.height, ElementsAre(0.5, 1, 4, 100.5));
  ASSERT_EQ(tree.merge.size(), 4u);
  EXPECT_THAT(tree.merge[0], ElementsAre(-4, -5));
  EXPECT_THAT(tree.merge[1], ElementsAre(-2, -3));
  EXPECT_THAT(tree.merge[2], ElementsAre(-1, 2));
  EXPECT_THAT(tree.merge[3], ElementsAre(1, 3));
  EXPECT_THAT(CutTree(tree, 5, 3), ElementsAre(0, 1, 1, 2, 2));
  EXPECT_THAT(CutTree(tree, 5, 2), ElementsAre(0, 0, 0, 1, 1));
}

TEST(HierarchicalClusteringTest, CutTreeCases) {
  // Observation 0 sits far out at 7. (1,2) merge at 1, then 3 joins them at max(3, 2) = 3, and 0
  // joins last at 7.
  std::vector<double> d = LineDistances({7, 0, 1, 3});
  const Dendrogram tree = CompleteLinkage(4, d.data());
  struct Case {
    int32_t k;
    std::vector<int32_t> labels;
  };
  // k = 0, 1 and 5 fall outside 2 .. n and give all zeros, and k = 4 applies no merge. Labels
  // follow first occurrence, so observation 0 is always 0.
  for (const Case &c : std::vector<Case>{{0, {0, 0, 0, 0}},
                                         {1, {0, 0, 0, 0}},
                                         {2, {0, 1, 1, 1}},
                                         {3, {0, 1, 1, 2}},
                                         {4, {0, 1, 2, 3}},
                                         {5, {0, 0, 0, 0}}}) {
    EXPECT_THAT(CutTree(tree, 4, c.k), ElementsAreArray(c.labels)) << "k=" << c.k;
  }
}

TEST(HierarchicalClusteringTest, SmallInputs) {
  // With n < 2, CompleteLinkage returns before it reads `distances`, so a null pointer is enough
  // here.
  EXPECT_TRUE(CompleteLinkage(1, nullptr).merge.empty());
  EXPECT_THAT(CutTree(Dendrogram{}, 1, 1), ElementsAre(0));
  double d = 0.25;
  const Dendrogram tree = CompleteLinkage(2, &d);
  EXPECT_THAT(tree.height, ElementsAre(0.25));
  EXPECT_THAT(CutTree(tree, 2, 2), ElementsAre(0, 1));
}

TEST(HierarchicalClusteringTest, NanDistanceRaises) {
  std::vector<double> d = {1, std::numeric_limits<double>::quiet_NaN(), 2};
  EXPECT_THROW(CompleteLinkage(3, d.data()), NanDistanceError);
}

}  // namespace
}  // namespace trelvo
