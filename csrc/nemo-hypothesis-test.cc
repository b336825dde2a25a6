#include "csrc/nemo-hypothesis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "csrc/hypothesis.h"
#include "csrc/nemo-path-networks.h"
#include "csrc/topk-index.h"

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::vector<int32_t> Tokens(const NeMoHypothesis &h) {
  std::vector<int32_t> ys;
  for (const NeMoEmission &e : h.Emissions()) ys.push_back(e.token);
  return ys;
}

std::vector<float> Scores(const std::vector<NeMoHypothesis> &hyps) {
  std::vector<float> s;
  for (const auto &h : hyps) s.push_back(h.score);
  return s;
}

// Paths made the way the search makes them: kept by Prune, expanded, extended.
class Paths {
 public:
  Paths() {
    root_->tokens = tree_.Root();
    root_->decoder_states = std::make_shared<const NeMoDecoderStates>();
    Expanded(root_);
  }

  std::shared_ptr<const NeMoHypothesis> Root() const { return root_; }

  // `parent` followed by `token` at `frame`, or moved on without a token when `token` is
  // -1.
  static NeMoCandidate Candidate(const std::shared_ptr<const NeMoHypothesis> &parent, int32_t token,
                                 float score, int32_t frame = 0) {
    NeMoCandidate c;
    c.parent = parent.get();
    c.token = token;
    c.log_prob = -0.5f * static_cast<float>(token);
    c.score = score;
    c.frame = frame;
    return c;
  }

  // The path of `candidate` alone, as Prune keeps it, ready to be extended.
  std::shared_ptr<const NeMoHypothesis> Path(const NeMoCandidate &candidate) {
    std::vector<NeMoCandidate> one = {candidate};
    auto path = std::make_shared<NeMoHypothesis>(Prune(&one, 1, &tree_).at(0));
    Expanded(path);
    return path;
  }

  NeMoTokenTree *Tree() { return &tree_; }

 private:
  static void Expanded(const std::shared_ptr<NeMoHypothesis> &h) {
    if (h->decoder_step) return;
    h->decoder_step = std::make_shared<NeMoDecoderStep>();
    h->decoder_step->next_states = std::make_shared<const NeMoDecoderStates>();
  }

  NeMoTokenTree tree_;
  std::shared_ptr<NeMoHypothesis> root_ = std::make_shared<NeMoHypothesis>();
};

TEST(NeMoHypothesisTest, PruneMergesEqualTokensAndKeepsTheFieldsOfTheBetterPath) {
  Paths p;
  const auto one = p.Path(Paths::Candidate(p.Root(), 1, -1.0f));
  const auto one_two = p.Path(Paths::Candidate(one, 2, -1.0f));
  // [1, 2] three ways: a token added to [1] twice, and [1, 2] moved on a frame. The last
  // scores highest, so its frame is kept.
  std::vector<NeMoCandidate> list = {
      Paths::Candidate(one, 2, -2.0f, 3), Paths::Candidate(p.Root(), 1, -1.5f),
      Paths::Candidate(one, 2, -3.0f, 4), Paths::Candidate(one_two, -1, -1.0f, 5)};
  std::vector<NeMoHypothesis> kept = Prune(&list, 4, p.Tree());
  EXPECT_TRUE(list.empty());
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_THAT(Tokens(kept[0]), ElementsAre(1, 2));
  EXPECT_FLOAT_EQ(kept[0].score, LogAdd(LogAdd(-2.0f, -3.0f), -1.0f));
  EXPECT_EQ(kept[0].frame, 5);
  EXPECT_EQ(kept[0].tokens, one_two->tokens);
  EXPECT_EQ(kept[0].decoder_step, one_two->decoder_step);
  EXPECT_THAT(Tokens(kept[1]), ElementsAre(1));
  EXPECT_EQ(kept[1].tokens, one->tokens);

  // An equal score keeps the entry's own fields; a token child keeps its emission.
  list = {Paths::Candidate(one, 7, -1.0f, 1), Paths::Candidate(one, 7, -1.0f, 2)};
  kept = Prune(&list, 4, p.Tree());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].frame, 1);
  EXPECT_FLOAT_EQ(kept[0].score, -1.0f + std::log(2.0f));
  EXPECT_EQ(kept[0].decoder_step, nullptr);
  EXPECT_EQ(kept[0].decoder_states, one->decoder_step->next_states);
  ASSERT_EQ(kept[0].Emissions().size(), 2u);
  EXPECT_EQ(kept[0].Emissions()[1].timestamp, one->frame);
  EXPECT_EQ(kept[0].Emissions()[1].duration, 1 - one->frame);
  EXPECT_EQ(kept[0].symbols_on_frame, 0);

  // Scores too far apart to change the larger one.
  list = {Paths::Candidate(one, 7, 0.0f), Paths::Candidate(one, 7, -1e10f)};
  EXPECT_THAT(Scores(Prune(&list, 4, p.Tree())), ElementsAre(0.0f));
}

TEST(NeMoHypothesisTest, PruneKeepsTheBestInDecreasingOrder) {
  Paths p;
  const std::vector<NeMoCandidate> list = {
      Paths::Candidate(p.Root(), 1, -3), Paths::Candidate(p.Root(), 2, -1),
      Paths::Candidate(p.Root(), 3, -2), Paths::Candidate(p.Root(), 4, -1),
      Paths::Candidate(p.Root(), 5, -5)};
  std::vector<NeMoCandidate> copy = list;
  EXPECT_THAT(Scores(Prune(&copy, 3, p.Tree())), ElementsAre(-1, -1, -2));
  // The earlier path wins a tie at the cut.
  copy = list;
  const std::vector<NeMoHypothesis> one = Prune(&copy, 1, p.Tree());
  ASSERT_EQ(one.size(), 1u);
  EXPECT_THAT(Tokens(one[0]), ElementsAre(2));
  copy = list;
  EXPECT_THAT(Scores(Prune(&copy, 9, p.Tree())), ElementsAre(-1, -1, -2, -3, -5));
  copy = list;
  EXPECT_TRUE(Prune(&copy, 0, p.Tree()).empty());
  copy.clear();
  EXPECT_TRUE(Prune(&copy, 4, p.Tree()).empty());
}

// A path as plain lists, merged by comparing the lists element by element.
struct PlainPath {
  std::vector<int32_t> ys, timestamps, durations;
  std::vector<float> log_probs;
  float score = 0;
  int32_t frame = 0;
  int32_t symbols_on_frame = 0;
};

std::vector<PlainPath> PlainPrune(const std::vector<PlainPath> &list, int32_t k) {
  std::vector<PlainPath> merged;
  for (const PlainPath &h : list) {
    auto same = std::find_if(merged.begin(), merged.end(),
                             [&h](const PlainPath &m) { return m.ys == h.ys; });
    if (same == merged.end()) {
      merged.push_back(h);
      continue;
    }
    const float score = LogAdd(same->score, h.score);
    if (h.score > same->score) *same = h;
    same->score = score;
  }
  std::vector<float> scores;
  for (const PlainPath &h : merged) scores.push_back(h.score);
  std::vector<PlainPath> kept;
  for (int32_t i : TopkIndex(scores.data(), static_cast<int32_t>(scores.size()), k)) {
    kept.push_back(merged[i]);
  }
  return kept;
}

PlainPath Plain(const NeMoHypothesis &h) {
  PlainPath p;
  for (const NeMoEmission &e : h.Emissions()) {
    p.ys.push_back(e.token);
    p.timestamps.push_back(e.timestamp);
    p.durations.push_back(e.duration);
    p.log_probs.push_back(e.log_prob);
  }
  p.score = h.score;
  p.frame = h.frame;
  p.symbols_on_frame = h.symbols_on_frame;
  return p;
}

PlainPath Plain(const NeMoCandidate &c) {
  PlainPath p = Plain(*c.parent);
  if (c.token >= 0) {
    p.ys.push_back(c.token);
    p.timestamps.push_back(c.parent->frame);
    p.durations.push_back(c.frame - c.parent->frame);
    p.log_probs.push_back(c.log_prob);
  }
  p.score = c.score;
  p.frame = c.frame;
  const bool stays = c.token >= 0 && c.frame == c.parent->frame;
  p.symbols_on_frame = stays ? c.parent->symbols_on_frame + 1 : 0;
  return p;
}

void ExpectSame(const std::vector<PlainPath> &expected, const std::vector<NeMoHypothesis> &kept) {
  ASSERT_EQ(kept.size(), expected.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    const PlainPath got = Plain(kept[i]);
    EXPECT_THAT(got.ys, ElementsAreArray(expected[i].ys));
    EXPECT_THAT(got.timestamps, ElementsAreArray(expected[i].timestamps));
    EXPECT_THAT(got.durations, ElementsAreArray(expected[i].durations));
    EXPECT_THAT(got.log_probs, ElementsAreArray(expected[i].log_probs));
    EXPECT_EQ(got.score, expected[i].score);
    EXPECT_EQ(got.frame, expected[i].frame);
    EXPECT_EQ(got.symbols_on_frame, expected[i].symbols_on_frame);
  }
}

TEST(NeMoHypothesisTest, PruneKeepsWhatPlainListsKeep) {
  // Rounds of a search on few tokens, so that many paths meet on equal tokens by
  // different routes; scores on a coarse grid, so that ties are common.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> token(-1, 2);
  std::uniform_int_distribution<int32_t> score_step(0, 7);
  std::uniform_int_distribution<int32_t> skip(0, 3);
  for (int32_t k : {1, 3, 8}) {
    Paths p;
    std::vector<std::shared_ptr<const NeMoHypothesis>> live = {p.Root()};
    for (int32_t round = 0; round < 12; ++round) {
      std::vector<NeMoCandidate> list;
      for (const auto &parent : live) {
        for (int32_t i = 0; i < 6; ++i) {
          const float score = parent->score - 0.25f * static_cast<float>(score_step(rng));
          list.push_back(Paths::Candidate(parent, token(rng), score, parent->frame + skip(rng)));
        }
      }
      std::vector<PlainPath> plain;
      for (const NeMoCandidate &c : list) plain.push_back(Plain(c));
      const std::vector<PlainPath> expected = PlainPrune(plain, k);
      std::vector<NeMoHypothesis> kept = Prune(&list, k, p.Tree());
      ExpectSame(expected, kept);
      live.clear();
      for (NeMoHypothesis &h : kept) {
        auto path = std::make_shared<NeMoHypothesis>(std::move(h));
        path->decoder_step = std::make_shared<NeMoDecoderStep>();
        path->decoder_step->next_states = std::make_shared<const NeMoDecoderStates>();
        live.push_back(path);
      }
    }
  }
}

TEST(NeMoHypothesisTest, EqualTokensShareOneNodeAndOneDecoderStep) {
  NeMoTokenTree tree;
  const auto a = tree.Child(tree.Child(tree.Root(), 4), 9);
  const auto b = tree.Child(tree.Child(tree.Root(), 4), 9);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, tree.Child(tree.Child(tree.Root(), 9), 4));
  EXPECT_EQ(a->prefix->prefix, tree.Root());

  const std::shared_ptr<NeMoDecoderStep> step = NeMoPathNetworks::StepFor(*a);
  EXPECT_EQ(NeMoPathNetworks::StepFor(*b), step);
  EXPECT_NE(NeMoPathNetworks::StepFor(*a->prefix), step);

  // A node that nothing holds any more is made anew, also after its entry was swept out.
  std::weak_ptr<const NeMoTokens> gone = tree.Child(tree.Root(), 11);
  EXPECT_TRUE(gone.expired());
  for (int32_t i = 0; i < 5000; ++i) tree.Child(tree.Root(), 100 + i);
  const auto again = tree.Child(tree.Root(), 11);
  EXPECT_EQ(again->token, 11);
  EXPECT_EQ(again->prefix, tree.Root());
  EXPECT_EQ(tree.Child(tree.Root(), 11), again);
}

// A path of a very long utterance holds millions of linked nodes; freeing them must not
// take one nested call per node (that overflowed the stack).
TEST(NeMoHypothesisTest, LongChainsAreFreedWithoutDeepRecursion) {
  constexpr int32_t kLength = 500000;
  NeMoTokenTree tree;
  NeMoHypothesis h;
  h.tokens = tree.Root();
  for (int32_t i = 0; i < kLength; ++i) {
    h.tokens = tree.Child(h.tokens, i % 7);
    h.trail = std::make_shared<const NeMoTrail>(h.trail, NeMoEmission{i % 7, i, 0, 0.0f});
  }
  // A second holder of a middle node keeps that part alive.
  std::shared_ptr<const NeMoTrail> middle = h.trail;
  for (int32_t i = 0; i < kLength / 2; ++i) middle = middle->prev;
  h = NeMoHypothesis();
  EXPECT_EQ(middle->emission.timestamp, kLength / 2 - 1);
  int32_t remaining = 0;
  for (const NeMoTrail *t = middle.get(); t != nullptr; t = t->prev.get()) ++remaining;
  EXPECT_EQ(remaining, kLength / 2);
}

}  // namespace
}  // namespace trelvo
