#include "csrc/log.h"

#include <gtest/gtest.h>

namespace trelvo {

TEST(LogTest, LineHasLocationPrefixAndOneLineBreak) {
  ::testing::internal::CaptureStderr();
  TRELVO_LOGE("value %d of %s", 7, "x");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("csrc/log-test.cc:TestBody:", 0), 0u) << err;
  EXPECT_NE(err.find(" value 7 of x\n"), std::string::npos) << err;
  EXPECT_EQ(err.back(), '\n');
}

TEST(LogTest, MessageEndingInLineBreakGivesEmptyLine) {
  ::testing::internal::CaptureStderr();
  TRELVO_LOGE("done\n");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("done\n\n"), std::string::npos);
}

TEST(LogDeathTest, FatalExitsWithMinusOne) {
  EXPECT_EXIT(TRELVO_FATAL("bad %s", "thing"), ::testing::ExitedWithCode(255), "bad thing");
}

}  // namespace trelvo
