#include "csrc/finite-scores.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace trelvo {
namespace {

TEST(FiniteScoresTest, FindsEveryKindOfNonFiniteValueAnywhere) {
  const float kBad[] = {std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity()};
  // Rows longer than one block, with the bad value in the first, a middle and the last block.
  for (const float bad : kBad) {
    for (const int64_t at : {0, 1023, 1024, 2500}) {
      std::vector<float> row(2501, -3.5f);
      EXPECT_TRUE(AllFinite(row.data(), row.size()));
      row[at] = bad;
      EXPECT_FALSE(AllFinite(row.data(), row.size())) << bad << " at " << at;
    }
  }
  // Large finite scores are finite: x * 0 does not overflow.
  const float big[] = {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
  EXPECT_TRUE(AllFinite(big, 2));
  EXPECT_TRUE(AllFinite(nullptr, 0));
}

TEST(FiniteScoresTest, WarnsOncePerStream) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float fine = 1.0f;
  FiniteScoresCheck check;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(check.Check(&fine, 1, "Decode"));
  EXPECT_FALSE(check.Check(&nan, 1, "Decode"));
  EXPECT_FALSE(check.Check(&nan, 1, "Decode"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(check.Warned());
  EXPECT_NE(err.find(":Decode:"), std::string::npos) << err;
  EXPECT_NE(err.find("not finite"), std::string::npos) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
}

}  // namespace
}  // namespace trelvo
