#include "csrc/offline-transducer-greedy-search-decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "csrc/offline-transducer-test-util.h"

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;
using testing::MakeEncoderOutput;
using Frame = std::vector<float>;  // scores of <blk>, <unk>, ONE, TWO, THREE, FOUR, FOR

// Log-probability of entry `i` of a frame's scores.
float LogProb(const Frame &f, size_t i) {
  float sum = 0;
  for (const float x : f) sum += std::exp(x);
  return f[i] - std::log(sum);
}

class GreedySearchTest : public ::testing::Test {
 protected:
  GreedySearchTest() : model_(testing::TransducerConfig()) {}

  std::vector<OfflineTransducerDecoderResult> Decode(
      const std::vector<std::vector<Frame>> &utterances, float blank_penalty = 0,
      int32_t unk_id = 1) {
    OfflineTransducerGreedySearchDecoder decoder(&model_, unk_id, blank_penalty);
    auto enc = MakeEncoderOutput(utterances);
    return decoder.Decode(std::move(enc.frames), std::move(enc.lengths));
  }

  OfflineTransducerModel model_;
};

// Lengths 1, 3 and 0: the longest is decoded first, results come back in batch order, and
// the decoder context lowers a token repeated after itself.
TEST_F(GreedySearchTest, BatchOfUtterancesOfOtherLengths) {
  const Frame one = {0, 0, 5, 0, 0, 0, 0}, blank = {3, 0, 0, 0, 0, 0, 0};
  const auto results = Decode({{one}, {one, blank, one}, {}});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_THAT(results[0].tokens, ElementsAre(2));
  EXPECT_THAT(results[0].timestamps, ElementsAre(0));
  EXPECT_THAT(results[1].tokens, ElementsAre(2, 2));
  EXPECT_THAT(results[1].timestamps, ElementsAre(0, 2));
  Frame lowered = one;
  lowered[2] -= 1;  // the decoder lowers the token it last saw
  EXPECT_THAT(results[1].ys_log_probs,
              ElementsAre(FloatNear(LogProb(one, 2), 1e-5), FloatNear(LogProb(lowered, 2), 1e-5)));
  EXPECT_TRUE(results[1].durations.empty());
  EXPECT_TRUE(results[2].tokens.empty());
  EXPECT_TRUE(results[2].timestamps.empty());
  // One joiner run per frame for the utterances still active; the decoder once at the
  // start and again after each frame that emitted.
  EXPECT_EQ(model_.JoinerStats().runs, 3);
  EXPECT_EQ(model_.DecoderStats().runs, 3);
}

TEST_F(GreedySearchTest, BlankPenaltyOnlyWhenPositive) {
  const Frame close = {1, 0, 0.5f, 0, 0, 0, 0};
  const struct {
    float penalty;
    size_t num_tokens;
  } cases[] = {{0, 0}, {-1, 0}, {1, 1}};
  for (const auto &c : cases) {
    EXPECT_EQ(Decode({{close}}, c.penalty)[0].tokens.size(), c.num_tokens) << c.penalty;
  }
}

// "<unk>" is neither emitted nor fed to the decoder; ties go to the lowest id.
TEST_F(GreedySearchTest, UnkIsSkippedAndTiesGoToTheLowestId) {
  const Frame unk = {0, 5, 0, 0, 0, 0, 0}, tie = {0, 0, 0, 4, 4, 0, 0};
  const auto results = Decode({{unk, tie}});
  EXPECT_THAT(results[0].tokens, ElementsAre(3));
  EXPECT_THAT(results[0].timestamps, ElementsAre(1));
  EXPECT_EQ(model_.DecoderStats().runs, 2);  // the start and after frame 1

  EXPECT_THAT(Decode({{unk}}, 0, -1)[0].tokens, ElementsAre(1));  // a table without <unk>
}

}  // namespace
}  // namespace trelvo
