#include "csrc/context-graph.h"

#include <algorithm>
#include <queue>
#include <utility>
#include <vector>

namespace trelvo {
namespace {

// The i-th entry of a per-phrase list, or `fallback` when the list is empty, too short or
// holds 0 there.
float PerPhraseOr(const std::vector<float> &values, size_t i, float fallback) {
  return (i < values.size() && values[i] != 0) ? values[i] : fallback;
}

// The child of `state` for `token`, or null.
const ContextState *Child(const ContextState *state, int32_t token) {
  const auto it = state->next.find(token);
  return it == state->next.end() ? nullptr : it->second.get();
}

}  // namespace

ContextGraph::ContextGraph(const std::vector<std::vector<int32_t>> &token_ids, float default_score,
                           const std::vector<float> &scores)
    : default_score_(default_score), root_(std::make_unique<ContextState>()) {
  root_->fail = root_.get();
  Build(token_ids, scores, {}, {});
}

ContextGraph::~ContextGraph() {
  std::vector<std::unique_ptr<ContextState>> pending;
  pending.push_back(std::move(root_));
  while (!pending.empty()) {
    std::unique_ptr<ContextState> state = std::move(pending.back());
    pending.pop_back();
    for (auto &entry : state->next) pending.push_back(std::move(entry.second));
    // `state` goes here with no child left to free below it.
  }
}

void ContextGraph::Build(const std::vector<std::vector<int32_t>> &token_ids,
                         const std::vector<float> &scores, const std::vector<std::string> &phrases,
                         const std::vector<float> &thresholds) {
  static const std::string kNoPhrase;
  for (size_t i = 0; i != token_ids.size(); ++i) {
    Insert(token_ids[i], PerPhraseOr(scores, i, default_score_),
           PerPhraseOr(thresholds, i, match_threshold_),
           i < phrases.size() ? phrases[i] : kNoPhrase);
  }
  LinkFailures();
}

void ContextGraph::Insert(const std::vector<int32_t> &tokens, float score, float threshold,
                          const std::string &phrase) {
  ContextState *parent = root_.get();
  for (size_t j = 0; j != tokens.size(); ++j) {
    const bool last = j + 1 == tokens.size();
    std::unique_ptr<ContextState> &slot = parent->next[tokens[j]];
    if (slot) {
      // A shared edge keeps the larger bonus; a phrase ending here marks the state.
      ContextState &child = *slot;
      child.arc_score = std::max(child.arc_score, score);
      child.path_score = parent->path_score + child.arc_score;
      child.ends_phrase = last || child.ends_phrase;
      child.match_score = child.ends_phrase ? child.path_score : 0;
      if (last) {
        child.phrase = phrase;
        child.match_threshold = threshold;
      }
    } else {
      slot = std::make_unique<ContextState>();
      ContextState &child = *slot;
      child.token = tokens[j];
      child.arc_score = score;
      child.path_score = parent->path_score + score;
      child.match_score = last ? child.path_score : 0;
      child.level = static_cast<int32_t>(j) + 1;
      child.match_threshold = last ? threshold : 0;
      child.ends_phrase = last;
      if (last) child.phrase = phrase;
    }
    parent = slot.get();
  }
}

void ContextGraph::LinkFailures() {
  const ContextState *root = root_.get();
  std::queue<ContextState *> queue;
  for (auto &entry : root_->next) {
    entry.second->fail = root;
    queue.push(entry.second.get());
  }
  while (!queue.empty()) {
    ContextState *cur = queue.front();
    queue.pop();
    for (auto &entry : cur->next) {
      const int32_t token = entry.first;
      ContextState *c = entry.second.get();

      const ContextState *target = Child(cur->fail, token);
      for (const ContextState *node = cur->fail->fail; !target; node = node->fail) {
        target = Child(node, token);
        if (node == root) break;
      }
      c->fail = target ? target : root;

      // The nearest phrase end on the fail chain, the root excluded: the fail state
      // itself, or else its own output link. The fail state lies on a shallower level,
      // whose links are all set before this level is reached.
      c->output = (c->fail != root && c->fail->ends_phrase) ? c->fail : c->fail->output;

      // The bonuses along the path are summed afresh here: a phrase inserted later may
      // have raised the bonus of an edge above states that earlier phrases created.
      c->path_score = cur->path_score + c->arc_score;
      c->match_score =
          (c->ends_phrase ? c->path_score : 0) + (c->output ? c->output->match_score : 0);
      queue.push(c);
    }
  }
}

std::tuple<float, const ContextState *, const ContextState *> ContextGraph::Advance(
    const ContextState *state, int32_t token) const {
  const ContextState *root = root_.get();
  const ContextState *node = Child(state, token);
  float bonus = 0;
  if (node) {
    bonus = node->arc_score;
  } else {
    node = state->fail;
    while (!Child(node, token)) {
      node = node->fail;
      if (node == root) break;
    }
    if (const ContextState *child = Child(node, token)) node = child;
    bonus = node->path_score - state->path_score;
  }
  const ContextState *matched = node->ends_phrase ? node : node->output;
  if (node->match_score == 0) return {bonus, node, matched};

  // A phrase is complete: keep its bonus and start matching afresh at the root.
  const ContextState *m = node->ends_phrase ? node : (node->output ? node->output : node);
  return {bonus + m->path_score - node->path_score, root, matched};
}

std::pair<float, const ContextState *> ContextGraph::Finalize(const ContextState *state) const {
  return {-state->path_score, root_.get()};
}

}  // namespace trelvo
