/*
 * Tests the hypothesis key, log-space addition, the merging of duplicate paths in Hypotheses, and
 * the choice of the best path with and without length normalisation.
 */
#include "csrc/hypothesis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

namespace trelvo {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(HypothesisTest, KeyJoinsTheTokensWithDashes) {
  EXPECT_EQ(Hypothesis({-1, 0, 25, 7}, 0).Key(), "-1-0-25-7");
  EXPECT_EQ(Hypothesis({0}, 0).Key(), "0");
  EXPECT_EQ(Hypothesis({}, 0).Key(), "");
  // Different sequences never share a key.
  EXPECT_NE(Hypothesis({1, 12}, 0).Key(), Hypothesis({11, 2}, 0).Key());
  // Tokens appended one by one extend the key.
  Hypothesis grown({-1, 0}, 0);
  grown.PushToken(25);
  grown.PushToken(7);
  EXPECT_EQ(grown.Key(), "-1-0-25-7");
  EXPECT_EQ(grown.ys, (std::vector<int64_t>{-1, 0, 25, 7}));
  Hypothesis empty;
  empty.PushToken(3);
  // A default hypothesis has an empty key, so its first token gets no leading dash.
  EXPECT_EQ(empty.Key(), "3");
}

TEST(LogAddTest, AddsInLogSpaceAndDropsATermTooSmallToMatter) {
  EXPECT_DOUBLE_EQ(LogAdd(std::log(0.25), std::log(0.5)), std::log(0.75));
  EXPECT_FLOAT_EQ(LogAdd(std::log(0.25f), std::log(0.5f)), std::log(0.75f));
  EXPECT_EQ(LogAdd(-1.0, -1.0 - 36.1), -1.0);  // below ln(epsilon): unchanged
  // -36.0 lies just above ln(DBL_EPSILON), about -36.04, so the small term still raises the sum.
  EXPECT_GT(LogAdd(-1.0, -1.0 - 36.0), -1.0);
  EXPECT_EQ(LogAdd(-2.0, -kInf), -2.0);
  // Both -inf: d = -inf - (-inf) is NaN, the comparison with NaN is false, and hi, -inf, comes
  // back.
  EXPECT_EQ(LogAdd(-kInf, -kInf), -kInf);
}

TEST(HypothesesTest, APathAddedTwiceKeepsItsFirstFieldsAndLogAddsTheScores) {
  Hypotheses hyps;
  Hypothesis a({-1, 0, 5}, std::log(0.25));
  a.timestamps = {3};
  a.ys_probs = {-0.5f};
  Hypothesis b({-1, 0, 5}, std::log(0.5));
  b.timestamps = {4};
  b.ys_probs = {-0.25f};
  hyps.Add(a);
  hyps.Add(b);
  hyps.Add(Hypothesis({-1, 0, 6}, -3));
  Hypothesis grown({-1, 0}, -4);
  grown.PushToken(6);
  hyps.Add(grown);  // the same path as {-1, 0, 6}
  ASSERT_EQ(hyps.Size(), 2);
  // Iteration order of the unordered map is unspecified, so the merged path is found by its last
  // token.
  const Hypothesis &merged =
      hyps.begin()->second.ys.back() == 5 ? hyps.begin()->second : std::next(hyps.begin())->second;
  // log 0.25 and log 0.5 log-add to log 0.75, while timestamps and probabilities stay those of a,
  // added first.
  EXPECT_DOUBLE_EQ(merged.log_prob, std::log(0.75));
  EXPECT_EQ(merged.timestamps, std::vector<int32_t>{3});
  EXPECT_EQ(merged.ys_probs, std::vector<float>{-0.5f});
}

TEST(HypothesesTest, MostProbableIsJudgedByScorePerTokenWhenNormalised) {
  // -4 over 4 entries beats -3 over 2 entries per token, but not in total.
  Hypotheses hyps({Hypothesis({-1, 0}, -3), Hypothesis({-1, 0, 7, 8}, -4)});
  EXPECT_EQ(hyps.GetMostProbable(true)->ys.size(), 4U);
  EXPECT_EQ(hyps.GetMostProbable(false)->ys.size(), 2U);
  // The language-model score counts too.
  Hypothesis lm({-1, 0}, -3);
  lm.lm_log_prob = 5;
  // (-3 + 5) / 2 = 1 beats -4 / 4 = -1.
  EXPECT_EQ(Hypotheses({lm, Hypothesis({-1, 0, 7, 8}, -4)}).GetMostProbable(true)->ys.size(), 2U);
  EXPECT_EQ(Hypotheses().GetMostProbable(true), nullptr);
}

}  // namespace
}  // namespace trelvo
