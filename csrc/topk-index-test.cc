#include "csrc/topk-index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace trelvo
