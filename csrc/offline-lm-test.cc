#include "csrc/offline-lm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "csrc/lodr-fst.h"
#include "csrc/offline-rnn-lm.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/transducer-test-models/";
// Tokens of the generated models; the LM costs 0.5 per token, 3 for FOUR, 1 for FOR.
constexpr int64_t kOne = 2, kTwo = 3, kFour = 5, kFor = 6;

// A path whose token context (K = 2) is followed by `tokens`.
Hypothesis Path(const std::vector<int64_t> &tokens, double log_prob = 0) {
  std::vector<int64_t> ys = {-1, 0};
  ys.insert(ys.end(), tokens.begin(), tokens.end());
  return Hypothesis(ys, log_prob);
}

OfflineLMConfig LMConfig(const std::string &lodr_fst = "", float lodr_scale = 0.01f) {
  OfflineLMConfig config;
  config.model = kModels + "lm.onnx";
  if (!lodr_fst.empty()) config.lodr_fst = kModels + lodr_fst;
  config.lodr_scale = lodr_scale;
  return config;
}

// -(cost) of `tokens` in lodr.fst.
double LodrLogProb(const LodrFst &fst, const std::vector<int64_t> &tokens) {
  LodrStateCost state(&fst);
  for (const int64_t t : tokens) state = state.Advance(static_cast<int32_t>(t));
  return state.LogProb();
}

TEST(LodrFstTest, ScoresThroughBigramsAndBackOffArcs) {
  const LodrFst fst(kModels + "lodr.fst", -1);
  EXPECT_EQ(fst.BackoffId(), 9);
  EXPECT_NEAR(LodrLogProb(fst, {kOne, kTwo}), -1.2, 1e-5);               // the bigram ONE TWO
  EXPECT_NEAR(LodrLogProb(fst, {kOne, kFour}), -(1 + 0.3 + 8.5), 1e-5);  // backs off
  EXPECT_NEAR(LodrLogProb(fst, {kOne, kFor}), -(1 + 0.3 + 0.5), 1e-5);
  // A token nothing reads (the blank) starts again at state 0.
  EXPECT_EQ(LodrStateCost(&fst).Advance(0).StatesCosts(),
            (std::unordered_map<int32_t, float>{{0, 0.0f}}));
  EXPECT_NEAR(LodrLogProb(fst, {kOne, 0, kFor}), -0.5, 1e-5);
}

TEST(LodrFstTest, ComputeScoreAddsTheScaledLogProbability) {
  const LodrFst fst(kModels + "lodr.fst", -1);
  Hypothesis h = Path({kOne, kFour}, -2);
  fst.ComputeScore(0.5f, &h, 2);
  EXPECT_NEAR(h.log_prob, -2 - 0.5 * 9.8, 1e-5);
  ASSERT_NE(h.lodr_state, nullptr);
  EXPECT_EQ(h.lodr_state->StatesCosts().size(), 1u);

  Hypothesis unscaled = Path({kOne}, -2);
  fst.ComputeScore(0, &unscaled, 2);
  EXPECT_EQ(unscaled.log_prob, -2);
  EXPECT_EQ(unscaled.lodr_state, nullptr);
}

// States 1 and 2 of lodr-cycle.fst back off to each other: reading a token there ends.
TEST(LodrFstTest, BackOffCycleEnds) {
  const LodrFst fst(kModels + "lodr-cycle.fst", -1);
  EXPECT_EQ(fst.BackoffId(), 9);
  EXPECT_TRUE(fst.NextStates(1, 3).empty());
  EXPECT_NEAR(LodrLogProb(fst, {2, 3}), 0, 1e-6);  // restarted at state 0
}

// Reading token 2 at state 0 of lodr-chain-64.fst reaches 65 states, one per state of the
// back-off chain: the most expensive is dropped, so that the work per token stays bounded.
TEST(LodrFstTest, KeepsTheCheapestStatesOfAWideStep) {
  const LodrFst fst(kModels + "lodr-chain-64.fst", -1);
  const auto costs = LodrStateCost(&fst).Advance(2).StatesCosts();
  EXPECT_EQ(costs.size(), 64u);
  EXPECT_EQ(costs.count(65 + 64), 0u);
  EXPECT_NEAR(costs.at(65), 1, 1e-6);
  EXPECT_NEAR(costs.at(65 + 63), 1 + 63 * 1.1, 1e-4);
}

TEST(LodrFstTest, DetectsTheBackOffLabelOrIsTold) {
  EXPECT_EQ(LodrFst(kModels + "lodr-backoff-500.fst", -1).BackoffId(), 500);
  EXPECT_EQ(LodrFst(kModels + "lodr-backoff-500.fst", 600).BackoffId(), 600);
  // A final weight of +infinity (state 1 here) counts as 0.
  const LodrFst fst(kModels + "lodr-backoff-500.fst", -1);
  EXPECT_EQ(fst.FinalCost(1), 0);
  EXPECT_NEAR(LodrLogProb(fst, {2}), -1, 1e-6);
}

TEST(LodrFstTest, FstsThatCannotServeAreFatal) {
  EXPECT_EXIT(LodrFst(kModels + "lodr-no-backoff.fst", -1), ExitedWithCode(255),
              HasSubstr("Failed to initialize LODR: No backoff arc found\n"));
  EXPECT_EXIT(LodrFst(kModels + "lodr-unsorted.fst", 9), ExitedWithCode(255),
              HasSubstr("are not sorted by input label (fstarcsort)\n"));
  EXPECT_EXIT(LodrFst(kModels + "lodr-chain-65.fst", -1), ExitedWithCode(255),
              HasSubstr("lodr-chain-65.fst' has a chain of more than 64 back-off arcs from state "
                        "0: it is not a back-off n-gram model\n"));
  // One fatal line, not an exception, for a file that is no FST.
  EXPECT_EXIT(OfflineRnnLM(LMConfig("tokens.txt")), ExitedWithCode(255),
              ::testing::ContainsRegex(":OfflineLM:[0-9]+ Failed to load LODR FST from: "
                                       "[^\n]*tokens\\.txt\\. Error: "
                                       "[^\n]*error reading FST header[^\n]*\n$"));
}

// Hypotheses with 3 and 1 tokens after the context: x is [2, 3] with the second row
// padded, x_lens [3, 1]; the LM sees every path of every set.
TEST(OfflineLMTest, RescoresAllPathsInOneBatch) {
  OfflineRnnLM lm(LMConfig());
  std::vector<Hypotheses> sets(2);
  sets[0].Add(Path({kFour, kFor, kOne}));
  sets[1].Add(Path({kFor}));
  lm.ComputeLMScore(0.5f, 2, &sets);
  EXPECT_NEAR(sets[0].begin()->second.lm_log_prob, -0.5 * (3 + 1 + 0.5), 1e-5);
  EXPECT_NEAR(sets[1].begin()->second.lm_log_prob, -0.5 * 1, 1e-5);
  EXPECT_EQ(sets[0].begin()->second.log_prob, 0);  // no LODR

  std::vector<Hypotheses> none(1);
  lm.ComputeLMScore(0.5f, 2, &none);  // no paths: no run
}

TEST(OfflineLMTest, LodrTermIsScaledByBothScales) {
  OfflineRnnLM lm(LMConfig("lodr.fst", -0.5f));
  std::vector<Hypotheses> sets(1);
  sets[0].Add(Path({kOne, kFour}, -1));
  lm.ComputeLMScore(0.5f, 2, &sets);
  const Hypothesis &h = sets[0].begin()->second;
  EXPECT_NEAR(h.lm_log_prob, -0.5 * 3.5, 1e-5);
  EXPECT_NEAR(h.log_prob, -1 + 0.5 * -0.5 * -9.8, 1e-5);
}

TEST(OfflineLMTest, NetworkOfOtherInputsIsFatal) {
  OfflineLMConfig config;
  config.model = kModels + "joiner.onnx";
  EXPECT_EXIT(OfflineRnnLM{config}, ExitedWithCode(255),
              HasSubstr("must take int64 token ids [B, L] and int64 counts [B] and give float "
                        "scores [B]"));
}

}  // namespace
}  // namespace trelvo
