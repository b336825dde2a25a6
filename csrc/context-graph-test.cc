#include "csrc/context-graph.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "gtest/gtest.h"

namespace trelvo {
namespace {

using Phrases = std::vector<std::vector<int32_t>>;

// The state reached from the root along `tokens` by the graph's edges alone.
const ContextState *StateOf(const ContextGraph &graph, const std::vector<int32_t> &tokens) {
  const ContextState *s = graph.root();
  for (const int32_t t : tokens) s = s->next.at(t).get();
  return s;
}

// Advances from the root through `tokens`; the bonus of every step and the final state.
struct Walk {
  std::vector<float> bonuses;
  const ContextState *state;
  const ContextState *last_matched;
};

Walk WalkFromRoot(const ContextGraph &graph, const std::vector<int32_t> &tokens) {
  Walk walk{{}, graph.root(), nullptr};
  for (const int32_t t : tokens) {
    const auto [bonus, next, matched] = graph.Advance(walk.state, t);
    walk.bonuses.push_back(bonus);
    walk.state = next;
    walk.last_matched = matched;
  }
  return walk;
}

float Sum(const std::vector<float> &v) {
  float s = 0;
  for (const float x : v) s += x;
  return s;
}

TEST(ContextGraphTest, NoPhrasesGiveABareRoot) {
  for (const Phrases &phrases : {Phrases{}, Phrases{{}}}) {
    const ContextGraph graph(phrases, 1.5f);
    const ContextState *root = graph.root();
    EXPECT_TRUE(root->next.empty());
    EXPECT_EQ(root->fail, root);
    EXPECT_EQ(root->token, -1);
    const auto [bonus, next, matched] = graph.Advance(root, 7);
    EXPECT_EQ(bonus, 0);
    EXPECT_EQ(next, root);
    EXPECT_EQ(matched, nullptr);
  }
}

TEST(ContextGraphTest, StepsThroughOnePhrase) {
  const ContextGraph graph({{1, 2, 3}}, 2.0f);
  const ContextState *end = StateOf(graph, {1, 2, 3});
  EXPECT_TRUE(end->ends_phrase);
  EXPECT_EQ(end->level, 3);
  EXPECT_EQ(end->path_score, 6);

  const Walk full = WalkFromRoot(graph, {1, 2, 3});
  EXPECT_EQ(full.bonuses, (std::vector<float>{2, 2, 2}));
  EXPECT_EQ(full.state, graph.root());  // a complete phrase starts afresh
  EXPECT_EQ(full.last_matched, end);

  const Walk broken = WalkFromRoot(graph, {1, 2, 4});
  EXPECT_EQ(broken.bonuses, (std::vector<float>{2, 2, -4}));  // the partial bonus goes back
  EXPECT_EQ(broken.state, graph.root());
  EXPECT_EQ(broken.last_matched, nullptr);

  // End of the utterance inside the phrase: the partial bonus goes back too.
  const Walk open = WalkFromRoot(graph, {1, 2});
  const auto [bonus, state] = graph.Finalize(open.state);
  EXPECT_EQ(bonus, -4);
  EXPECT_EQ(state, graph.root());
  EXPECT_EQ(graph.Finalize(graph.root()).first, 0);
}

TEST(ContextGraphTest, SuffixPhraseIsTheOutputOfTheLongerOne) {
  const ContextGraph graph({{1, 2}, {2}}, 1.0f, {3.0f, 0.0f});  // 0: the default applies
  const ContextState *s12 = StateOf(graph, {1, 2});
  const ContextState *s2 = StateOf(graph, {2});
  EXPECT_EQ(s2->arc_score, 1);
  EXPECT_EQ(s12->fail, s2);
  EXPECT_EQ(s12->output, s2);
  EXPECT_EQ(s12->match_score, 6 + 1);
  EXPECT_EQ(StateOf(graph, {1})->output, nullptr);

  const Walk walk = WalkFromRoot(graph, {1, 2});
  EXPECT_EQ(walk.bonuses, (std::vector<float>{3, 3}));  // the arc score of [1,2]
  EXPECT_EQ(walk.state, graph.root());
  EXPECT_EQ(walk.last_matched, s12);

  EXPECT_EQ(WalkFromRoot(graph, {2}).bonuses, (std::vector<float>{1}));
}

TEST(ContextGraphTest, PrefixPhraseEndsTheSharedState) {
  const ContextGraph graph({{1, 2}, {1}}, 2.0f);
  const ContextState *s1 = StateOf(graph, {1});
  EXPECT_TRUE(s1->ends_phrase);
  EXPECT_EQ(s1->match_score, 2);
  const auto [bonus, next, matched] = graph.Advance(graph.root(), 1);
  EXPECT_EQ(bonus, 2);
  EXPECT_EQ(next, graph.root());
  EXPECT_EQ(matched, s1);
}

// Falling back along the failure chain: the bonus moves the hypothesis from the path
// score of the state it leaves to that of the state it reaches.
TEST(ContextGraphTest, BacksOffToFailStates) {
  const ContextGraph graph({{1, 2, 3, 4}, {2, 3, 5}, {3, 6}, {2, 4}}, 1.0f, {1, 2, 3, 2});
  EXPECT_EQ(StateOf(graph, {1, 2, 3})->fail, StateOf(graph, {2, 3}));
  EXPECT_EQ(StateOf(graph, {2, 3})->fail, StateOf(graph, {3}));
  EXPECT_EQ(StateOf(graph, {1, 2})->fail, StateOf(graph, {2}));

  const struct {
    std::vector<int32_t> tokens;
    std::vector<float> bonuses;
    float total;  // the bonus of the phrase matched last, or 0
  } cases[] = {
      // 1 2 3 then 6: [1,2,3] and [2,3] lack 6, [3] has it; [3,6] is complete.
      {{1, 2, 3, 6}, {1, 1, 1, 3}, 6},
      // 1 2 3 then 5: [2,3] has 5; [2,3,5] is complete.
      {{1, 2, 3, 5}, {1, 1, 1, 3}, 6},
      // 1 2 then 4: [1,2] lacks 4, [2] has it; [2,4] is complete.
      {{1, 2, 4}, {1, 1, 2}, 4},
      // 1 2 then 7: nothing has 7; everything goes back.
      {{1, 2, 7}, {1, 1, -2}, 0},
      // 2 3 then 9: nothing has 9.
      {{2, 3, 9}, {2, 2, -4}, 0},
  };
  for (const auto &c : cases) {
    const Walk walk = WalkFromRoot(graph, c.tokens);
    EXPECT_EQ(walk.bonuses, c.bonuses) << c.tokens.back();
    EXPECT_EQ(Sum(walk.bonuses), c.total) << c.tokens.back();
    EXPECT_EQ(walk.state, graph.root()) << c.tokens.back();
  }
  EXPECT_EQ(WalkFromRoot(graph, {1, 2, 4}).last_matched, StateOf(graph, {2, 4}));
}

// A state that is no end itself but whose output ends a phrase completes that phrase:
// the hypothesis keeps exactly the suffix phrase's bonus.
TEST(ContextGraphTest, OutputStateCompletesTheSuffixPhrase) {
  const ContextGraph graph({{1, 2, 3}, {2}}, 1.0f, {1, 4});
  const Walk walk = WalkFromRoot(graph, {1, 2});
  EXPECT_EQ(walk.bonuses, (std::vector<float>{1, 3}));
  EXPECT_EQ(walk.state, graph.root());
  EXPECT_EQ(walk.last_matched, StateOf(graph, {2}));
}

TEST(ContextGraphTest, RepeatedPhraseKeepsTheLargerBonus) {
  const ContextGraph graph({{1, 2}, {1, 2}}, 1.0f, {2, 5});
  EXPECT_EQ(WalkFromRoot(graph, {1, 2}).bonuses, (std::vector<float>{5, 5}));
  EXPECT_EQ(StateOf(graph, {1, 2})->path_score, 10);
}

// A later phrase that raises the bonus of a shared edge raises the path score of every
// state below it, whatever the order of the phrases: a partial match still earns nothing.
// Were the path scores below the raised edge kept (2 for [1,2]), the steps 1, 2, 7 would
// earn +5, +1 and give back only 2: +4 for a phrase never completed.
TEST(ContextGraphTest, RaisedSharedEdgeKeepsPathScoresWhole) {
  for (const bool raised_later : {true, false}) {
    const Phrases phrases = raised_later ? Phrases{{1, 2, 4}, {1, 3}} : Phrases{{1, 3}, {1, 2, 4}};
    const std::vector<float> scores =
        raised_later ? std::vector<float>{1, 5} : std::vector<float>{5, 1};
    const ContextGraph graph(phrases, 1.0f, scores);
    EXPECT_EQ(StateOf(graph, {1, 2})->path_score, 6) << raised_later;
    const Walk broken = WalkFromRoot(graph, {1, 2, 7});
    EXPECT_EQ(broken.bonuses, (std::vector<float>{5, 1, -6})) << raised_later;
    EXPECT_EQ(graph.Finalize(StateOf(graph, {1, 2})).first, -6) << raised_later;
    EXPECT_EQ(Sum(WalkFromRoot(graph, {1, 2, 4}).bonuses), 7) << raised_later;
  }
}

// One phrase of 300,000 equal tokens: the fail chain of each state runs through every
// shorter prefix, so output links found by walking it would take quadratic time, and the
// chain of states is too deep to free recursively.
TEST(ContextGraphTest, VeryLongPhraseIsLinkedAndFreed) {
  const std::vector<int32_t> tokens(300000, 7);
  const auto graph = std::make_unique<ContextGraph>(Phrases{tokens, {7, 7}}, 1.0f);
  const ContextState *s77 = StateOf(*graph, {7, 7});
  EXPECT_EQ(s77->output, nullptr);
  const ContextState *deep = s77;
  for (size_t i = 2; i < tokens.size(); ++i) deep = deep->next.at(7).get();
  EXPECT_EQ(deep->level, 300000);
  EXPECT_TRUE(deep->ends_phrase);
  EXPECT_EQ(deep->fail->level, 299999);
  EXPECT_EQ(deep->output, s77);  // the nearest phrase end down the fail chain
  EXPECT_EQ(deep->match_score, 300000 + 2);
}

}  // namespace
}  // namespace trelvo
