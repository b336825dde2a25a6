/*
 * Tests the padded and unpadded low-frame-rate stacking and their argument checks. Frame t is
 * filled with the value t, so each block of an output frame can be read back as the index of the
 * input frame it copied. Death tests match the fatal messages, and the exit status 255 is how
 * status -1 appears to the parent process.
 */
#include "csrc/lfr.h"

#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace trelvo {
namespace {

// T frames of `dim` values, frame t filled with t.
std::vector<float> Frames(int32_t t, int32_t dim) {
  std::vector<float> x(static_cast<size_t>(t) * dim);
  // i / dim is the frame that holds value i, so every value of frame t equals t; for example dim
  // 80 and i 165 give 2.
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i / dim);
  return x;
}

// The input frame index held by block j of output frame i.
float Block(const std::vector<float> &out, int32_t out_dim, int32_t dim, int32_t i, int32_t j) {
  return out[static_cast<size_t>(i) * out_dim + static_cast<size_t>(j) * dim];
}

TEST(ApplyLfr, StacksWithRepeatedEdges) {
  // 98 frames with shift 6 give (98 - 1) / 6 + 1 = 17 output frames of 7 * 80 = 560 values.
  const std::vector<float> out = ApplyLfr(Frames(98, 80), 80, 7, 6);
  ASSERT_EQ(out.size(), 17u * 560);
  // A window of 7 takes 3 frames before position i * 6, so output frame 0 reads frames -3..3, and
  // the three negative ones clamp to frame 0.
  const float first[] = {0, 0, 0, 0, 1, 2, 3};
  // Output frame 16 is centred on frame 96 and reads 93..99, and both 98 and 99 clamp to the last
  // frame, 97.
  const float last[] = {93, 94, 95, 96, 97, 97, 97};
  for (int32_t j = 0; j < 7; ++j) {
    EXPECT_EQ(Block(out, 560, 80, 0, j), first[j]);
    EXPECT_EQ(Block(out, 560, 80, 16, j), last[j]);
  }
  // Every value of a block is the frame's value.
  for (int32_t k = 0; k < 80; ++k) EXPECT_EQ(out[16 * 560 + 6 * 80 + k], 97.0f);
}

TEST(ApplyLfr, SingleFrameIdentityAndEmpty) {
  const std::vector<float> one = {1, 2, 3};
  // With one frame and a window of 4, every position clamps to frame 0, so that frame is repeated
  // 4 times.
  EXPECT_EQ(ApplyLfr(one, 3, 4, 6), std::vector<float>({1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}));
  const std::vector<float> x = Frames(10, 4);
  // Window 1 and shift 1 copy each frame once, so the input comes back unchanged.
  EXPECT_EQ(ApplyLfr(x, 4, 1, 1), x);
  EXPECT_TRUE(ApplyLfr({}, 4, 7, 6).empty());
}

TEST(ApplyLfrDeathTest, FatalOnBadArguments) {
  const std::vector<float> x(12, 1.0f);
  EXPECT_EXIT(ApplyLfr(x, 0, 7, 6), ::testing::ExitedWithCode(255),
              "ApplyLfr:[0-9]+ ApplyLfr: input_dim must be positive. Given: 0");
  EXPECT_EXIT(ApplyLfr(x, 4, -1, 6), ::testing::ExitedWithCode(255),
              "ApplyLfr: window_size must be positive. Given: -1");
  EXPECT_EXIT(ApplyLfr(x, 4, 7, 0), ::testing::ExitedWithCode(255),
              "ApplyLfr: window_shift must be positive. Given: 0");
  EXPECT_EXIT(ApplyLfr(x, 5, 7, 6), ::testing::ExitedWithCode(255),
              "ApplyLfr: input size 12 is not divisible by input_dim 5");
  // The argument checks pass, then 4 * 2^30 = 2^32 fails in GetOutputDim.
  EXPECT_EXIT(ApplyLfr(x, 4, 1073741824, 6), ::testing::ExitedWithCode(255),
              "GetOutputDim:[0-9]+ ApplyLfr: output dimension 4 \\* 1073741824 exceeds int32 "
              "capacity");
  // 2^40 frames times 2^30 values is 2^70, which is above the cap of 2^62 - 1.
  EXPECT_EXIT(GetOutputSize("ApplyLfr", size_t{1} << 40, size_t{1} << 30),
              ::testing::ExitedWithCode(255),
              "GetOutputSize:[0-9]+ ApplyLfr: output with 1099511627776 frames and dimension "
              "1073741824 exceeds vector capacity");
  EXPECT_EQ(GetOutputSize("ApplyLfr", 17, 560), 17u * 560);
  EXPECT_EQ(GetOutputDim("ApplyLfr", 80, 7), 560);
}

// Without padding a stacked frame needs a whole window: 7 frames make one, 13 two, 6 none.
TEST(ApplyLfrWithoutPadding, StacksWholeWindowsOnly) {
  for (const auto &[frames, stacked] : {std::pair{7, 1}, {13, 2}, {6, 0}, {20, 3}, {0, 0}}) {
    const std::vector<float> out = ApplyLfrWithoutPadding(Frames(frames, 4), 4, 7, 6);
    ASSERT_EQ(out.size(), static_cast<size_t>(stacked) * 28) << frames;
    for (int32_t i = 0; i < stacked; ++i) {
      // Output frame i starts at input frame 6i, so block j holds 6i + j; 20 frames give (20 - 7)
      // / 6 + 1 = 3 output frames.
      for (int32_t j = 0; j < 7; ++j) EXPECT_EQ(Block(out, 28, 4, i, j), 6 * i + j);
    }
  }
}

TEST(ApplyLfrWithoutPaddingDeathTest, FatalOnBadArguments) {
  const std::vector<float> x(12, 1.0f);
  EXPECT_EXIT(ApplyLfrWithoutPadding(x, 4, 7, 0), ::testing::ExitedWithCode(255),
              "ApplyLfrWithoutPadding:[0-9]+ ApplyLfrWithoutPadding: window_shift must be "
              "positive. Given: 0");
  EXPECT_EXIT(ApplyLfrWithoutPadding(x, 4, 0, 6), ::testing::ExitedWithCode(255),
              "window_size must be positive. Given: 0");
}

}  // namespace
}  // namespace trelvo
