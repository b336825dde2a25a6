#include "csrc/topk-index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

TEST(TopkIndexTest, LargestFirstWithKClampedToTheCount) {
  const std::vector<float> v = {1, 3, 3, 2};
  EXPECT_THAT(TopkIndex(v.data(), 4, 2), UnorderedElementsAre(1, 2));
  EXPECT_THAT(TopkIndex(v.data(), 4, 1), ElementsAre(1));  // the earlier index wins the tie
  const std::vector<int32_t> all = TopkIndex(v.data(), 4, 9);
  ASSERT_EQ(all.size(), 4U);
  EXPECT_THAT(std::vector<int32_t>(all.begin(), all.begin() + 2), UnorderedElementsAre(1, 2));
  EXPECT_THAT(std::vector<int32_t>(all.begin() + 2, all.end()), ElementsAre(3, 0));
  EXPECT_TRUE(TopkIndex(v.data(), 4, 0).empty());
  EXPECT_TRUE(TopkIndex(v.data(), 4, -3).empty());
  EXPECT_TRUE(TopkIndex(v.data(), 0, 2).empty());
}

TEST(TopkIndexTest, ALaterIndexEntersOnlyWithAStrictlyLargerValue) {
  const std::vector<float> v = {2, 2, 2, 1};
  EXPECT_THAT(TopkIndex(v.data(), 4, 2), UnorderedElementsAre(0, 1));
}

// The heap-based partial sort alone, as TopkIndex defines its result.
std::vector<int32_t> HeapTopk(const std::vector<float> &v, int32_t k) {
  std::vector<int32_t> index(v.size());
  std::iota(index.begin(), index.end(), 0);
  std::partial_sort(index.begin(), index.begin() + k, index.end(),
                    [&v](int32_t a, int32_t b) { return v[a] > v[b]; });
  index.resize(k);
  return index;
}

TEST(TopkIndexTest, LongListsGiveWhatThePartialSortGives) {
  // Lists long enough to be selected another way: distinct values, values on a coarse
  // grid (ties everywhere), a tie among the largest values only, NaNs, 0 and -0 on top
  // (equal values of different bits), and a tie at the cut only.
  std::mt19937 rng(3);
  std::normal_distribution<float> normal(0.0f, 3.0f);
  std::uniform_int_distribution<int32_t> grid(0, 40);
  for (int32_t n : {128, 300, 1024, 1030}) {
    for (int32_t k : {1, 16, 127, 128, 500}) {
      if (k > n) continue;
      for (int32_t kind = 0; kind < 6; ++kind) {
        std::vector<float> v(n);
        for (float &x : v) x = kind == 1 ? 0.5f * static_cast<float>(grid(rng)) : normal(rng);
        if (kind == 2) {
          for (int32_t i = 0; i < n; i += 7) v[i] = 100.0f;
        }
        if (kind == 3) v[0] = v[n / 2] = std::nanf("");
        if (kind == 4) {
          for (float &x : v) x = -std::fabs(x) - 1.0f;
          v[n - 2] = -0.0f;
          v[3] = 0.0f;
        }
        if (kind == 5 && k < n) {
          const std::vector<int32_t> order = HeapTopk(v, k + 1);
          v[order[k]] = v[order[k - 1]];
        }
        EXPECT_EQ(TopkIndex(v.data(), n, k), HeapTopk(v, k)) << n << " " << k << " " << kind;
      }
    }
  }
}

}  // namespace
}  // namespace trelvo
