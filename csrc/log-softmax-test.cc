/*
 * Checks that LogSoftmax turns each row into log-probabilities without overflowing on large
 * logits, and that zero rows leave the buffer as it was.
 */
#include "csrc/log-softmax.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;

TEST(LogSoftmaxTest, EachRowBecomesLogProbabilities) {
  std::vector<float> x = {0, 0, 1000, 1000, 1, 2, 3, 4};
  // Rows of length 4, so the two rows are {0, 0, 1000, 1000} and {1, 2, 3, 4}.
  LogSoftmax(x.data(), 4, 2);
  const float half = std::log(0.5f);
  // Large logits do not overflow: the row maximum is taken out first.
  const auto near = [](float v) { return FloatNear(v, 1e-4f); };
  EXPECT_THAT(
      x, ElementsAre(near(-1000 + half), near(-1000 + half), near(half), near(half),
                     near(-3.4401897f), near(-2.4401897f), near(-1.4401897f), near(-0.4401897f)));
}

TEST(LogSoftmaxTest, NoRowsLeavesTheBufferAlone) {
  std::vector<float> x = {3, 4};
  LogSoftmax(x.data(), 2, 0);
  EXPECT_THAT(x, ElementsAre(3, 4));
}

}  // namespace
}  // namespace trelvo
