#include "csrc/feature-normalize.h"

#include <cmath>
#include <vector>

#include "csrc/arg-max.h"
#include "gtest/gtest.h"

namespace trelvo {
namespace {

TEST(NormalizeWhisperLogMel, FloorsEightBelowTheLargestAndScales) {
  // Largest log10 value 0.5; 1e-12 is clamped to 1e-10 (-10) and then to 0.5 - 8.
  std::vector<float> x = {std::pow(10.0f, 0.5f), 1.0f, 1e-12f, 0.01f, 0.0f, 1e-3f};
  NormalizeWhisperLogMel(x.data(), 2, 3);
  const float expected[] = {1.125f, 1.0f, -0.875f, 0.5f, -0.875f, 0.25f};
  for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], expected[i], 1e-6) << i;
  // Only the given frames are touched.
  std::vector<float> y = {1, 1, 1, 5};
  NormalizeWhisperLogMel(y.data(), 1, 3);
  EXPECT_EQ(y[3], 5.0f);
}

TEST(NormalizePerFeature, MeanAndPopulationVariance) {
  std::vector<float> x = {1, 10, 2, 10, 3, 10, 6, 10};  // 4 frames x 2
  NormalizePerFeature(x.data(), 4, 2);
  // Column 0: mean 3, population variance 3.5; column 1 is constant.
  const double scale = 1.0 / (std::sqrt(3.5) + 1e-5);
  const double col0[] = {-2, -1, 0, 3};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(x[2 * i], col0[i] * scale, 1e-5);
    EXPECT_EQ(x[2 * i + 1], 0.0f);
  }
  std::vector<float> one = {4, -2, 7};
  NormalizePerFeature(one.data(), 1, 3);
  for (float v : one) EXPECT_EQ(v, 0.0f);
}

TEST(ArgMax, FirstOfEqualLargest) {
  const float a[] = {1, 3, 3};
  EXPECT_EQ(ArgMax(a, 3), 1);
  const float b[] = {-5, -7, -1, -1};
  EXPECT_EQ(ArgMax(b, 4), 2);
  const float c[] = {2};
  EXPECT_EQ(ArgMax(c, 1), 0);
}

}  // namespace
}  // namespace trelvo
