#include "csrc/nemo-hypothesis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace trelvo {
namespace {

using ::testing::ElementsAre;

NeMoHypothesis Hyp(std::vector<int32_t> ys, float score, int32_t frame = 0) {
  NeMoHypothesis h;
  h.ys = std::move(ys);
  h.score = score;
  h.frame = frame;
  return h;
}

std::vector<float> Scores(const std::vector<NeMoHypothesis> &hyps) {
  std::vector<float> s;
  for (const auto &h : hyps) s.push_back(h.score);
  return s;
}

TEST(NeMoHypothesisTest, PruneMergesEqualTokensAndKeepsTheFieldsOfTheBetterPath) {
  // [1, 2] twice: log-sum of the scores; the second scores higher, so its frame is kept.
  std::vector<NeMoHypothesis> kept =
      Prune({Hyp({1, 2}, -2.0f, 3), Hyp({1}, -1.5f), Hyp({1, 2}, -1.0f, 5)}, 4);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_THAT(kept[0].ys, ElementsAre(1, 2));
  EXPECT_FLOAT_EQ(kept[0].score, -1.0f + std::log1p(std::exp(-1.0f)));
  EXPECT_EQ(kept[0].frame, 5);
  EXPECT_THAT(kept[1].ys, ElementsAre(1));

  // An equal score keeps the entry's own fields.
  kept = Prune({Hyp({7}, -1.0f, 1), Hyp({7}, -1.0f, 2)}, 4);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].frame, 1);
  EXPECT_FLOAT_EQ(kept[0].score, -1.0f + std::log(2.0f));

  // Scores too far apart to change the larger one.
  kept = Prune({Hyp({7}, 0.0f), Hyp({7}, -1e10f)}, 4);
  EXPECT_THAT(Scores(kept), ElementsAre(0.0f));
}

TEST(NeMoHypothesisTest, PruneKeepsTheBestInDecreasingOrder) {
  const std::vector<NeMoHypothesis> hyps = {Hyp({1}, -3), Hyp({2}, -1), Hyp({3}, -2), Hyp({4}, -1),
                                            Hyp({5}, -5)};
  EXPECT_THAT(Scores(Prune(hyps, 3)), ElementsAre(-1, -1, -2));
  // The earlier path wins a tie at the cut.
  const std::vector<NeMoHypothesis> one = Prune(hyps, 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_THAT(one[0].ys, ElementsAre(2));
  EXPECT_THAT(Scores(Prune(hyps, 9)), ElementsAre(-1, -1, -2, -3, -5));
  EXPECT_TRUE(Prune(hyps, 0).empty());
  EXPECT_TRUE(Prune({}, 4).empty());
}

}  // namespace
}  // namespace trelvo
