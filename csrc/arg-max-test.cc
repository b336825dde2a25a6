#include "csrc/arg-max.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace trelvo {
namespace {

TEST(ArgMaxTest, FirstLargestWinsAtEveryPosition) {
  // Lengths around the eight lanes, the winner at every place, a tie after it.
  for (int32_t n : {1, 2, 7, 8, 9, 16, 17, 500}) {
    for (int32_t w = 0; w < n; ++w) {
      std::vector<float> p(n);
      for (int32_t i = 0; i < n; ++i) p[i] = -static_cast<float>((i * 37) % 11) - 1;
      p[w] = 5;
      if (w + 1 < n) p[n - 1] = 5;
      EXPECT_EQ(ArgMax(p.data(), n), w) << n << " " << w;
    }
  }
}

TEST(ArgMaxTest, NotANumberNeverWins) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> p = {-1, nan, 2, nan, 1, 0, 0, 0, 0, nan};
  EXPECT_EQ(ArgMax(p.data(), 10), 2);
  const std::vector<float> q = {nan, 3, 4};
  EXPECT_EQ(ArgMax(q.data(), 3), 0);
}

}  // namespace
}  // namespace trelvo
