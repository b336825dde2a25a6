/*
 * Checks how DecodableCtc maps (frame, label) to a matrix cell, reports its frame count and last
 * frame, and rejects out-of-range requests with a descriptive message.
 */
#include "vorn-decoder/csrc/decodable-ctc.h"

#include <stdexcept>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vorndecoder {
namespace {

TEST(DecodableCtcTest, LabelIScoresTokenIMinusOne) {
  const std::vector<float> m = {-1, -2, -3, -4, -5, -6};  // 2 frames x 3 tokens
  DecodableCtc d(m.data(), 2, 3);
  EXPECT_EQ(d.NumFramesReady(), 2);
  EXPECT_EQ(d.NumColumns(), 3);
  EXPECT_EQ(d.FrameScore(0, 1), -1);
  EXPECT_EQ(d.FrameScore(1, 3), -6);
  EXPECT_FALSE(d.IsLastFrame(0));
  EXPECT_TRUE(d.IsLastFrame(1));
  EXPECT_THROW(d.IsLastFrame(2), std::runtime_error);
}

TEST(DecodableCtcTest, RefusesScoresOutsideTheMatrix) {
  const std::vector<float> m(6, 0.0F);
  // With offset 5 the two rows cover frames 5 and 6, so NumFramesReady is 7, and frame 6, label 2
  // reads row 1, column 1.
  DecodableCtc d(m.data(), 2, 3, 5);
  EXPECT_EQ(d.NumFramesReady(), 7);
  EXPECT_EQ(d.FrameScore(6, 2), 0.0F);
  // Labels 0 and 4 fall outside 1..3, and frames 4 and 7 fall outside rows 0..1 once the offset is
  // removed.
  for (auto [frame, index] : {std::pair{5, 0}, {5, 4}, {4, 1}, {7, 1}}) {
    try {
      d.FrameScore(frame, index);
      ADD_FAILURE() << frame << "," << index;
    } catch (const std::runtime_error &e) {
      EXPECT_EQ(std::string(e.what()), "DecodableCtc: invalid (frame, index) = (" +
                                           std::to_string(frame) + ", " + std::to_string(index) +
                                           ") for matrix of size 2 x 3 with offset 5");
    }
  }
}

}  // namespace
}  // namespace vorndecoder
