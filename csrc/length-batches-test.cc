/*
 * Checks LengthBatches on hand-worked cases, on the frame cap, and on 200 scattered lengths where
 * every run must keep both bounds and each index must appear exactly once. Expected runs are
 * listed in the order the greedy pass makes them: the run started by the longest stream comes
 * first.
 */
#include "csrc/length-batches.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace trelvo {
namespace {

using Runs = std::vector<std::vector<int32_t>>;

// One table row: a label for SCOPED_TRACE, the frame counts per stream, and the runs LengthBatches
// must return under its default limits.
struct Case {
  std::string name;
  std::vector<int64_t> lengths;
  Runs runs;
};

TEST(LengthBatchesTest, GroupsStreamsOfSimilarLength) {
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"one stream", {7}, {{0}}},
      {"equal lengths share one run", {100, 100, 100}, {{0, 1, 2}}},
      {"a long stream runs apart from short ones", {50, 60000, 40, 45}, {{1}, {0, 2, 3}}},
      // 100 + 60: 200 padded frames for 160 real ones; a third stream of 30 would make it
      // 300 for 190, past 1.5.
      {"padding past the ratio starts a new run", {30, 100, 60}, {{1, 2}, {0}}},
      {"padding up to the ratio shares the run", {40, 100, 60}, {{0, 1, 2}}},
      {"runs keep the callers order inside", {30, 90, 80, 35}, {{1, 2, 3}, {0}}},
      {"streams without frames run apart", {0, 10, 0, 10}, {{1, 3}, {0, 2}}},
      {"only streams without frames", {0, 0}, {{0, 1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LengthBatches(c.lengths), c.runs);
  }
}

TEST(LengthBatchesTest, FramesOfOneRunStayUnderTheCapUnlessOneStreamIsLonger) {
  const LengthBatchLimits limits = {1.5, 1000};
  // Taken longest first, 500 and then 400 make 2 x 500 = 1000 frames, exactly the cap; a third
  // stream would make 1500, so the other two 400s form the second run.
  EXPECT_EQ(LengthBatches({400, 400, 400, 500}, limits), (Runs{{0, 3}, {1, 2}}));
  EXPECT_EQ(LengthBatches({5000, 300, 300}, limits), (Runs{{0}, {1, 2}}));
  EXPECT_EQ(LengthBatches({250, 250, 250, 250}, limits), (Runs{{0, 1, 2, 3}}));
}

TEST(LengthBatchesTest, PaddedFramesNeverPassTheBounds) {
  std::vector<int64_t> lengths;
  // Lengths below 3000 in a scattered order; every third index gets no extra frame, and only index
  // 0 ends up with no frames at all.
  for (int32_t i = 0; i < 200; ++i) lengths.push_back((i * 7919) % 3000 + (i % 3 == 0 ? 0 : 1));
  const LengthBatchLimits limits = {1.25, 8000};
  std::vector<int32_t> seen(lengths.size(), 0);
  for (const std::vector<int32_t> &run : LengthBatches(lengths, limits)) {
    int64_t longest = 0, real = 0;
    for (const int32_t i : run) {
      ++seen[i];
      longest = std::max(longest, lengths[i]);
      real += lengths[i];
    }
    const int64_t padded = longest * static_cast<int64_t>(run.size());
    // A single stream may pass the cap, but never the ratio, since its padded and real frames are
    // equal.
    if (run.size() > 1) {
      EXPECT_LE(padded, limits.max_frames);
    }
    EXPECT_LE(padded, limits.max_padding_ratio * real);
    EXPECT_TRUE(std::is_sorted(run.begin(), run.end()));
  }
  EXPECT_THAT(seen, ::testing::Each(1));
}

}  // namespace
}  // namespace trelvo
