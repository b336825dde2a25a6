// The hotword graph: an Aho-Corasick automaton over the token-id sequences of hotword
// phrases, each state carrying the bonus collected along its prefix. The transducer
// beam searches advance a hypothesis through it token by token and add the bonuses; the
// recognizer and its streams share one graph, read-only, through a shared pointer.
#ifndef TRELVO_CSRC_CONTEXT_GRAPH_H_
#define TRELVO_CSRC_CONTEXT_GRAPH_H_

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace trelvo {

// One state of the graph: a prefix of one or more phrases.
struct ContextState {
  int32_t token = -1;         // token id on the edge into this state; -1 for the root
  float arc_score = 0;        // bonus of the edge into this state
  float path_score = 0;       // sum of the arc scores from the root to this state
  float match_score = 0;      // path_score if this state ends a phrase (else 0), plus the
                              // match_score of the output state
  int32_t level = 0;          // depth; the root is 0
  float match_threshold = 0;  // threshold of the phrase that ends here; 0 elsewhere
  bool ends_phrase = false;
  std::string phrase;  // text of the phrase that ends here; empty elsewhere
  std::unordered_map<int32_t, std::unique_ptr<ContextState>> next;  // children by token
  const ContextState *fail = nullptr;    // longest proper suffix that is also a prefix
  const ContextState *output = nullptr;  // nearest state on the fail chain ending a phrase
};

class ContextGraph {
 public:
  // `token_ids` holds one token-id sequence per phrase (an empty one adds nothing).
  // `scores` is empty or holds one bonus per phrase; a bonus of 0 means `default_score`,
  // the bonus per token of every phrase without its own.
  ContextGraph(const std::vector<std::vector<int32_t>> &token_ids, float default_score,
               const std::vector<float> &scores = {});

  // Frees the states one by one: a phrase of many tokens is a chain as deep as its
  // length, too deep to free by the states' own recursive destruction.
  ~ContextGraph();

  ContextGraph(const ContextGraph &) = delete;
  ContextGraph &operator=(const ContextGraph &) = delete;

  // One token from `state` (a state of this graph): the bonus to add to the hypothesis
  // score, the next state, and the state of the phrase matched there (null when none).
  // When a phrase is complete the next state is the root again and the bonus leaves the
  // hypothesis with exactly that phrase's bonus; when the match falls back to a shorter
  // prefix the bonus is negative.
  std::tuple<float, const ContextState *, const ContextState *> Advance(const ContextState *state,
                                                                        int32_t token) const;

  // End of an utterance at `state`: the bonus to add (minus the state's path score: a
  // phrase matched only partly earns nothing) and the root, where the state returns.
  std::pair<float, const ContextState *> Finalize(const ContextState *state) const;

  const ContextState *root() const { return root_.get(); }
  float default_score() const { return default_score_; }

 private:
  // Inserts every phrase; `scores`, `phrases` and `thresholds` are each empty or hold one
  // entry per phrase (0 and empty entries take the graph's defaults).
  void Build(const std::vector<std::vector<int32_t>> &token_ids, const std::vector<float> &scores,
             const std::vector<std::string> &phrases, const std::vector<float> &thresholds);
  void Insert(const std::vector<int32_t> &tokens, float score, float threshold,
              const std::string &phrase);
  // Fills the fail and output links breadth first and completes the scores, in time
  // linear in the number of states (the output link of a state is read off its fail
  // state, whose links are complete by then).
  void LinkFailures();

  float default_score_;
  float match_threshold_ = 0;  // threshold of every phrase without its own
  std::unique_ptr<ContextState> root_;
};

using ContextGraphPtr = std::shared_ptr<ContextGraph>;

}  // namespace trelvo

#endif  // TRELVO_CSRC_CONTEXT_GRAPH_H_
