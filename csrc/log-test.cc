/*
 * Tests the log line format, the function-name override, the fatal exit status,
 * RunCatchingExceptions around a program body, and an exit handler that throws instead of ending
 * the process.
 */
#include "csrc/log.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace trelvo {

TEST(LogTest, LineHasLocationPrefixAndOneLineBreak) {
  ::testing::internal::CaptureStderr();
  TRELVO_LOGE("value %d of %s", 7, "x");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // rfind at position 0 checks that the line begins with the file name and the function name, here
  // the test's body.
  EXPECT_EQ(err.rfind("csrc/log-test.cc:TestBody:", 0), 0u) << err;
  EXPECT_NE(err.find(" value 7 of x\n"), std::string::npos) << err;
  EXPECT_EQ(err.back(), '\n');
}

TEST(LogTest, MessageEndingInLineBreakGivesEmptyLine) {
  ::testing::internal::CaptureStderr();
  TRELVO_LOGE("done\n");
  // LogLine adds its own line break, so a message that ends in one produces an empty line.
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("done\n\n"), std::string::npos);
}

TEST(LogTest, LineUnderGivenFunctionNamesThatFunction) {
  ::testing::internal::CaptureStderr();
  TRELVO_LOGE_IN("Init", "value %d", 7);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("csrc/log-test.cc:Init:", 0), 0u) << err;
  EXPECT_NE(err.find(" value 7\n"), std::string::npos) << err;
}

TEST(LogDeathTest, FatalExitsWithMinusOne) {
  // The parent process sees status -1 as 255.
  EXPECT_EXIT(TRELVO_FATAL("bad %s", "thing"), ::testing::ExitedWithCode(255), "bad thing");
  EXPECT_EXIT(TRELVO_FATAL_IN("Create", "bad %s", "thing"), ::testing::ExitedWithCode(255),
              ":Create:[0-9]+ bad thing");
}

// A program's exception ends it with one line and -1; without one its own status stands.
TEST(LogDeathTest, ProgramsEndOnAnEscapedExceptionWithOneLine) {
  char name[] = "program";
  char *argv[] = {name, nullptr};
  // Without an exception the body's return value passes through: argc 1 + 6 gives 7.
  EXPECT_EQ(RunCatchingExceptions([](int argc, char **) { return argc + 6; }, 1, argv), 7);
  EXPECT_EXIT(RunCatchingExceptions(
                  [](int, char **) -> int { throw std::runtime_error("no model"); }, 1, argv),
              ::testing::ExitedWithCode(255), ":main:[0-9]+ Caught exception: no model\n");
  // An exception that is not a std::exception falls to the catch-all branch.
  EXPECT_EXIT(RunCatchingExceptions([](int, char **) -> int { throw 3; }, 1, argv),
              ::testing::ExitedWithCode(255), ":main:[0-9]+ Caught an unknown exception\n");
}

TEST(LogTest, ExitHandlerThatThrowsKeepsTheProcess) {
  // The handler throws the status, so std::exit is never reached; resetting it to null afterwards
  // restores the default for later tests.
  SetExitHandler([](int status) { throw std::runtime_error(std::to_string(status)); });
  ::testing::internal::CaptureStderr();
  try {
    TRELVO_FATAL("bad %s", "thing");
    ADD_FAILURE() << "the fatal line returned";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "-1");
  }
  SetExitHandler(nullptr);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("bad thing"), std::string::npos);
}

}  // namespace trelvo
