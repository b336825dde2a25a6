#include "vorn-decoder/csrc/faster-decoder.h"

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "vorn-decoder/csrc/decodable-ctc.h"

namespace vorndecoder {
namespace {

using Labels = std::vector<std::pair<int, int>>;  // (input, output) of each path arc

const std::string kDir = TRELVO_TEST_MODELS_DIR "/vorn-decoder-test-graphs/";
const float kWin = std::log(0.9F);

std::unique_ptr<fst::StdFst> ReadGraph(const std::string &name) {
  std::unique_ptr<fst::StdFst> graph(fst::StdFst::Read(kDir + name));
  EXPECT_NE(graph, nullptr) << name;
  return graph;
}

// Log-probabilities where token winners[t] has probability 0.9 at frame t and the others
// share the rest.
std::vector<float> Peaked(const std::vector<int> &winners, int num_tokens) {
  const float other = std::log(0.1F / (num_tokens - 1));
  std::vector<float> scores(winners.size() * num_tokens, other);
  for (std::size_t t = 0; t < winners.size(); ++t) scores[t * num_tokens + winners[t]] = kWin;
  return scores;
}

struct Decoded {
  bool final = false;
  bool has_path = false;
  Labels labels;
  float cost = 0;  // total graph plus acoustic cost of the path
};

Decoded Decode(const fst::StdFst &graph, const std::vector<float> &scores, int num_tokens,
               const SearchOptions &opts = {}) {
  FasterDecoder decoder(graph, opts);
  DecodableCtc decodable(scores.data(), static_cast<int32_t>(scores.size() / num_tokens),
                         num_tokens);
  decoder.Decode(&decodable);
  Decoded d;
  d.final = decoder.AnyFinalActive();
  vornfst::Lattice path;
  d.has_path = decoder.GetBestPath(&path);
  if (!d.has_path) return d;
  int s = path.Start();
  while (path.NumArcs(s) == 1) {
    fst::ArcIterator<vornfst::Lattice> it(path, s);
    const vornfst::LatticeArc &arc = it.Value();
    d.labels.emplace_back(arc.ilabel, arc.olabel);
    d.cost += arc.weight.GraphCost() + arc.weight.AcousticCost();
    s = arc.nextstate;
  }
  d.cost += path.Final(s).GraphCost() + path.Final(s).AcousticCost();
  return d;
}

TEST(FasterDecoderTest, CtcTopologyKeepsRepeatsApartFromNewTokens) {
  // Tokens a a blank a: a repeat and a new token a after the blank.
  for (const char *name : {"h.fst", "h-const.fst"}) {
    const Decoded d = Decode(*ReadGraph(name), Peaked({1, 1, 0, 1}, 3), 3);
    EXPECT_TRUE(d.final) << name;
    EXPECT_EQ(d.labels, (Labels{{2, 2}, {2, 0}, {1, 0}, {2, 2}})) << name;
    EXPECT_NEAR(d.cost, -4 * kWin, 1e-5) << name;
  }
}

TEST(FasterDecoderTest, WordGraphGivesWordsAndGraphCosts) {
  // a b blank b a: the words "ab" (cost 1.0) and "ba" (cost 1.5).
  const Decoded d = Decode(*ReadGraph("hlg.fst"), Peaked({1, 2, 0, 2, 1}, 3), 3);
  EXPECT_TRUE(d.final);
  EXPECT_EQ(d.labels, (Labels{{2, 1}, {3, 0}, {1, 0}, {3, 2}, {2, 0}}));
  EXPECT_NEAR(d.cost, 1.0 + 1.5 - 5 * kWin, 1e-5);
}

TEST(FasterDecoderTest, GraphOverrulesTheBestFrameScores) {
  // Frame by frame b wins twice (greedy search would give "b"), but "b" is no word:
  // "ab" is the cheapest path through the graph.
  const std::vector<float> scores = {std::log(0.1F),  std::log(0.3F),  std::log(0.6F),
                                     std::log(0.05F), std::log(0.05F), std::log(0.9F)};
  const Decoded d = Decode(*ReadGraph("hlg.fst"), scores, 3);
  EXPECT_EQ(d.labels, (Labels{{2, 1}, {3, 0}}));
  EXPECT_NEAR(d.cost, 1.0 - std::log(0.3F) - std::log(0.9F), 1e-5);
}

TEST(FasterDecoderTest, WordOnEpsilonArcMovesOntoTheNextArc) {
  const auto graph = ReadGraph("hlg-eps.fst");
  EXPECT_EQ(Decode(*graph, Peaked({1, 2}, 3), 3).labels, (Labels{{2, 1}, {3, 0}}));
  // After a leading blank the word lands on the blank arc.
  EXPECT_EQ(Decode(*graph, Peaked({0, 1, 2}, 3), 3).labels, (Labels{{1, 1}, {2, 0}, {3, 0}}));
}

TEST(FasterDecoderTest, ZeroFramesSucceedOnlyWhenTheStartIsFinal) {
  const Decoded h = Decode(*ReadGraph("h.fst"), {}, 3);
  EXPECT_TRUE(h.final);
  EXPECT_TRUE(h.has_path);
  EXPECT_TRUE(h.labels.empty());
  EXPECT_FALSE(Decode(*ReadGraph("dead-end.fst"), {}, 3).final);
}

TEST(FasterDecoderTest, DeadEndOrImpossibleScoresEndWithoutFinalState) {
  const Decoded dead = Decode(*ReadGraph("dead-end.fst"), Peaked({1, 1, 1}, 3), 3);
  EXPECT_FALSE(dead.final);
  EXPECT_FALSE(dead.has_path);

  const float minus_inf = -std::numeric_limits<float>::infinity();
  const Decoded impossible = Decode(*ReadGraph("h.fst"), std::vector<float>(12, minus_inf), 3);
  EXPECT_FALSE(impossible.final);
  EXPECT_FALSE(impossible.has_path);

  // One impossible frame in the middle stops the search the same way.
  std::vector<float> scores = Peaked({1, 2, 1}, 3);
  std::fill(scores.begin() + 3, scores.begin() + 6, minus_inf);
  EXPECT_FALSE(Decode(*ReadGraph("h.fst"), scores, 3).final);
}

TEST(FasterDecoderTest, RefusesMaxActiveUpToMinActive) {
  const auto graph = ReadGraph("h.fst");
  const struct {
    int32_t max_active;
    const char *error;
  } cases[] = {{-5, "FasterDecoder: max_active must be > 1"},
               {1, "FasterDecoder: max_active must be > 1"},
               {2, "FasterDecoder: bad min_active"},
               {20, "FasterDecoder: bad min_active"},
               {21, nullptr}};
  for (const auto &c : cases) {
    SearchOptions opts;
    opts.max_active = c.max_active;
    if (c.error == nullptr) {
      EXPECT_NO_THROW(FasterDecoder(*graph, opts));
      continue;
    }
    try {
      FasterDecoder decoder(*graph, opts);
      ADD_FAILURE() << c.max_active;
    } catch (const std::runtime_error &e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(FasterDecoderTest, PrunedSearchStillFollowsClearWinners) {
  // 30 tokens, 200 frames of clear winners; at most 21 active states per frame.
  constexpr int kTokens = 31;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(0, kTokens - 1);
  std::vector<int> winners(200);
  for (int &w : winners) w = pick(rng);
  Labels expected;
  int prev = 0;
  for (int w : winners) {
    expected.emplace_back(w + 1, (w != 0 && w != prev) ? w + 1 : 0);
    prev = w;
  }
  const auto graph = ReadGraph("h30.fst");
  for (int32_t max_active : {21, 3000}) {
    SearchOptions opts;
    opts.max_active = max_active;
    const Decoded d = Decode(*graph, Peaked(winners, kTokens), kTokens, opts);
    EXPECT_EQ(d.labels, expected) << max_active;
  }
}

TEST(FasterDecoderTest, DecoderCanBeReused) {
  const auto graph = ReadGraph("hlg.fst");
  FasterDecoder decoder(*graph, SearchOptions());
  for (int i = 0; i < 3; ++i) {
    const std::vector<float> scores = Peaked({1, 2}, 3);
    DecodableCtc decodable(scores.data(), 2, 3);
    decoder.Decode(&decodable);
    EXPECT_TRUE(decoder.AnyFinalActive());
    EXPECT_EQ(decoder.NumFramesDecoded(), 2);
  }
}

TEST(FasterDecoderTest, ScoresOutsideTheVocabularyRaise) {
  // The graph has labels of 2 tokens; a matrix of only the blank cannot score them.
  const std::vector<float> scores(3, 0.0F);
  DecodableCtc decodable(scores.data(), 3, 1);
  const auto graph = ReadGraph("h.fst");
  FasterDecoder decoder(*graph, SearchOptions());
  EXPECT_THROW(decoder.Decode(&decodable), std::runtime_error);
  // The decoder stays usable afterwards.
  const std::vector<float> ok = Peaked({1}, 3);
  DecodableCtc good(ok.data(), 1, 3);
  decoder.Decode(&good);
  EXPECT_TRUE(decoder.AnyFinalActive());
}

}  // namespace
}  // namespace vorndecoder
