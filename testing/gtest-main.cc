// The main of every test binary. Death tests re-run the binary instead of forking it:
// a forked child inherits none of ONNX Runtime's or the BPE encoder's worker threads,
// and ending it with exit() then crashes in their destructors instead of returning the
// status under test.
#include <gtest/gtest.h>

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return RUN_ALL_TESTS();
}
