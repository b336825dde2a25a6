#include "csrc/offline-transducer-modified-beam-search-decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "csrc/context-graph.h"
#include "csrc/offline-stream.h"
#include "csrc/offline-transducer-greedy-search-decoder.h"
#include "csrc/offline-transducer-test-util.h"

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using testing::MakeEncoderOutput;
using Frame = std::vector<float>;  // scores of <blk>, <unk>, ONE, TWO, THREE, FOUR, FOR
using Utterances = std::vector<std::vector<Frame>>;

// FOUR slightly ahead of FOR.
const Frame kFourOrFor = {0, -30, -30, -30, -30, 5, 4.9f};
const Frame kBlank = {5, 0, 0, 0, 0, 0, 0};

// A language model whose negative log-likelihood of a row is the sum of its tokens'
// costs; it keeps the rows it was given.
class FakeLM : public OfflineLM {
 public:
  explicit FakeLM(std::vector<float> cost) : OfflineLM(OfflineLMConfig{}), cost_(std::move(cost)) {}

  Ort::Value Rescore(Ort::Value x, Ort::Value x_lens) override {
    const int64_t rows = x.GetTensorTypeAndShapeInfo().GetShape()[0];
    const int64_t cols = x.GetTensorTypeAndShapeInfo().GetShape()[1];
    std::vector<float> nll(rows, 0.0f);
    for (int64_t b = 0; b < rows; ++b) {
      const int64_t *row = x.GetTensorData<int64_t>() + b * cols;
      rows_.emplace_back(row, row + x_lens.GetTensorData<int64_t>()[b]);
      for (const int64_t *p = row; p != row + x_lens.GetTensorData<int64_t>()[b]; ++p) {
        nll[b] += cost_[*p];
      }
    }
    return testing::Tensor<float>({rows}, nll);
  }

  std::vector<std::vector<int64_t>> rows_;

 private:
  std::vector<float> cost_;
};

class BeamSearchTest : public ::testing::Test {
 protected:
  BeamSearchTest() : model_(testing::TransducerConfig()) {}

  std::vector<OfflineTransducerDecoderResult> Beam(const Utterances &u, int32_t paths,
                                                   OfflineStream **ss = nullptr,
                                                   OfflineLM *lm = nullptr) {
    OfflineTransducerModifiedBeamSearchDecoder decoder(&model_, lm, paths, 0.5f, 1, 0);
    auto enc = MakeEncoderOutput(u);
    return decoder.Decode(std::move(enc.frames), std::move(enc.lengths), ss,
                          static_cast<int32_t>(u.size()));
  }

  std::vector<OfflineTransducerDecoderResult> Greedy(const Utterances &u) {
    OfflineTransducerGreedySearchDecoder decoder(&model_, 1, 0);
    auto enc = MakeEncoderOutput(u);
    return decoder.Decode(std::move(enc.frames), std::move(enc.lengths));
  }

  // A stream whose hotword graph holds `phrases`, each with `bonus`.
  static std::unique_ptr<OfflineStream> StreamWithHotwords(
      const std::vector<std::vector<int32_t>> &phrases, float bonus) {
    return std::make_unique<OfflineStream>(FeatureExtractorConfig{},
                                           std::make_shared<ContextGraph>(phrases, bonus));
  }

  OfflineTransducerModel model_;
};

// With one path the beam search keeps the best continuation of each frame, as greedy
// search does; with four it agrees on input without near ties.
TEST_F(BeamSearchTest, OnePathEqualsGreedySearch) {
  std::mt19937 rng(7);
  std::normal_distribution<float> score(0, 3);
  Utterances random(3);
  for (size_t i = 0; i < random.size(); ++i) {
    random[i].resize(4 + 3 * i);
    for (Frame &f : random[i]) {
      for (int v = 0; v < testing::kVocabSize; ++v) f.push_back(score(rng));
    }
  }
  const auto greedy = Greedy(random);
  const auto beam = Beam(random, 1);
  for (size_t i = 0; i < random.size(); ++i) {
    EXPECT_EQ(beam[i].tokens, greedy[i].tokens) << i;
    EXPECT_EQ(beam[i].timestamps, greedy[i].timestamps) << i;
  }

  const Frame one = {0, -9, 9, -9, -9, -9, -9}, two = {0, -9, -9, 9, -9, -9, -9};
  const Utterances clear = {{one, kBlank, two}, {two}};
  EXPECT_EQ(Beam(clear, 4)[0].tokens, Greedy(clear)[0].tokens);
  EXPECT_THAT(Beam(clear, 4)[1].tokens, ElementsAre(3));
}

// The winner has the best score per entry of its token context: one token at a lower
// total beats the blank here, which greedy search keeps.
TEST_F(BeamSearchTest, WinnerIsLengthNormalised) {
  const Utterances u = {{{0, -30, -0.1f, -30, -30, -30, -30}}};
  EXPECT_TRUE(Greedy(u)[0].tokens.empty());
  EXPECT_THAT(Beam(u, 4)[0].tokens, ElementsAre(2));
}

TEST_F(BeamSearchTest, HotwordBonusTurnsANearTie) {
  const Utterances u = {{kFourOrFor, kBlank}};
  const struct {
    float bonus;
    bool with_streams;
    int64_t winner;
  } cases[] = {{0.5f, true, 6}, {0.05f, true, 5}, {0.5f, false, 5}};
  for (const auto &c : cases) {
    auto s = StreamWithHotwords({{6}}, c.bonus);
    OfflineStream *ss[] = {s.get()};
    EXPECT_THAT(Beam(u, 4, c.with_streams ? ss : nullptr)[0].tokens, ElementsAre(c.winner))
        << c.bonus << " " << c.with_streams;
  }
}

// FOR starts the phrase FOR TWO and gets its bonus while the search runs, but the
// utterance ends inside the phrase: the bonus is taken back and FOUR wins.
TEST_F(BeamSearchTest, PartlyMatchedPhraseEarnsNothing) {
  auto s = StreamWithHotwords({{6, 3}}, 2);
  OfflineStream *ss[] = {s.get()};
  EXPECT_THAT(Beam({{kFourOrFor, kBlank}}, 4, ss)[0].tokens, ElementsAre(5));
}

TEST_F(BeamSearchTest, LanguageModelRescoresEveryPathOfEveryUtterance) {
  FakeLM lm({0, 0, 0, 0, 0, 2, 0});  // FOUR is unlikely
  const auto results = Beam({{kFourOrFor, kBlank}, {kBlank}}, 2, nullptr, &lm);
  EXPECT_THAT(results[0].tokens, ElementsAre(6));
  EXPECT_TRUE(results[1].tokens.empty());
  // Two paths for the first utterance (FOUR and FOR); the second keeps one, as its best
  // two candidates, the blank and <unk>, merge.
  EXPECT_EQ(lm.rows_.size(), 3u);
}

// Paths that keep the token context (blank and <unk>) merge: seven candidates of one frame
// make six paths.
TEST_F(BeamSearchTest, MorePathsThanCandidatesKeepsThemAll) {
  FakeLM lm(std::vector<float>(testing::kVocabSize, 0));
  Beam({{{0, 0, 0, 0, 0, 0, 0}}}, 100, nullptr, &lm);
  EXPECT_EQ(lm.rows_.size(), 6u);
}

TEST_F(BeamSearchTest, NoPathsGiveEmptyResults) {
  const auto results = Beam({{kFourOrFor, kFourOrFor}, {kFourOrFor}}, 0);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].tokens.empty());
  EXPECT_TRUE(results[1].tokens.empty());
}

}  // namespace
}  // namespace trelvo
