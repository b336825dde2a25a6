#include "csrc/nemo-hypothesis.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "csrc/hypothesis.h"
#include "csrc/topk-index.h"

namespace trelvo {
namespace {

// Nodes handed out before their map is first swept of those no path holds.
constexpr size_t kMinSweepSize = 1024;

size_t HashPair(const void *p, int32_t token) {
  uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)) * 0x9e3779b97f4a7c15ULL;
  h ^= static_cast<uint64_t>(static_cast<uint32_t>(token)) * 0xc2b2ae3d27d4eb4fULL;
  return static_cast<size_t>(h ^ (h >> 32));
}

// Releases the chain that starts at `link` node by node, for a node type whose link to the
// next node is the mutable member `Link`: each node that only the chain holds is unlinked
// before it is freed, so that freeing it frees nothing further.
template <typename Node, std::shared_ptr<const Node> Node::*Link>
void ReleaseChain(std::shared_ptr<const Node> *link) {
  std::shared_ptr<const Node> next = std::move(*link);
  while (next != nullptr && next.use_count() == 1) next = std::move(next.get()->*Link);
}

// The tokens of a candidate as a pair that equal sequences share: the node of the
// sequence without its last token and that token ((null, -1) for the empty sequence).
struct SequenceKey {
  const NeMoTokens *prefix;
  int32_t token;

  explicit SequenceKey(const NeMoCandidate &c) {
    const NeMoTokens *tokens = c.parent->tokens.get();
    const bool extends = c.token >= 0;
    prefix = extends ? tokens : tokens->prefix.get();
    token = extends ? c.token : tokens->token;
  }

  bool operator==(const SequenceKey &other) const {
    return prefix == other.prefix && token == other.token;
  }
};

// Where each distinct token sequence sits in a list of candidates, by open addressing.
class SequenceIndex {
 public:
  explicit SequenceIndex(size_t capacity) {
    size_t size = 16;
    while (size < 2 * capacity) size *= 2;
    slots_.assign(size, -1);
    mask_ = size - 1;
  }

  // The slot of `key` among `candidates`: the index of the one with those tokens, or -1
  // (an empty slot, where the caller puts the index of a new one).
  int32_t &Find(const SequenceKey &key, const std::vector<NeMoCandidate> &candidates) {
    size_t i = HashPair(key.prefix, key.token) & mask_;
    while (slots_[i] >= 0 && !(SequenceKey(candidates[slots_[i]]) == key)) {
      i = (i + 1) & mask_;
    }
    return slots_[i];
  }

 private:
  std::vector<int32_t> slots_;
  size_t mask_;
};

// The path that candidate `c` stands for.
NeMoHypothesis Keep(const NeMoCandidate &c, NeMoTokenTree *tree) {
  const NeMoHypothesis &parent = *c.parent;
  NeMoHypothesis h;
  if (c.token >= 0) {
    const NeMoEmission emission{c.token, parent.frame, c.frame - parent.frame, c.log_prob};
    h.tokens = tree->Child(parent.tokens, c.token);
    h.trail = std::make_shared<const NeMoTrail>(parent.trail, emission);
    h.decoder_states = parent.decoder_step->next_states;
    h.symbols_on_frame = c.frame == parent.frame ? parent.symbols_on_frame + 1 : 0;
  } else {
    h.tokens = parent.tokens;
    h.trail = parent.trail;
    h.decoder_states = parent.decoder_states;
    h.decoder_step = parent.decoder_step;
  }
  h.score = c.score;
  h.context_state = c.context_state;
  h.frame = c.frame;
  return h;
}

}  // namespace

NeMoTokens::~NeMoTokens() { ReleaseChain<NeMoTokens, &NeMoTokens::prefix>(&prefix); }

NeMoTrail::~NeMoTrail() { ReleaseChain<NeMoTrail, &NeMoTrail::prev>(&prev); }

NeMoTokenTree::NeMoTokenTree() : root_(std::make_shared<const NeMoTokens>()) {}

size_t NeMoTokenTree::KeyHash::operator()(const Key &k) const {
  return HashPair(k.prefix, k.token);
}

std::shared_ptr<const NeMoTokens> NeMoTokenTree::Child(
    const std::shared_ptr<const NeMoTokens> &prefix, int32_t token) {
  std::weak_ptr<const NeMoTokens> &entry = children_[Key{prefix.get(), token}];
  if (std::shared_ptr<const NeMoTokens> live = entry.lock()) return live;
  auto node = std::make_shared<const NeMoTokens>(prefix, token);
  entry = node;
  if (children_.size() >= sweep_at_) {
    for (auto it = children_.begin(); it != children_.end();) {
      it = it->second.expired() ? children_.erase(it) : std::next(it);
    }
    sweep_at_ = 2 * children_.size() + kMinSweepSize;
  }
  return node;
}

std::vector<NeMoEmission> NeMoHypothesis::Emissions() const {
  std::vector<NeMoEmission> out;
  for (const NeMoTrail *t = trail.get(); t != nullptr; t = t->prev.get()) {
    out.push_back(t->emission);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<NeMoHypothesis> Prune(std::vector<NeMoCandidate> *candidates, int32_t k,
                                  NeMoTokenTree *tree) {
  // Merge in place: [0, merged) holds one entry per token sequence, in list order.
  std::vector<NeMoCandidate> &list = *candidates;
  SequenceIndex index(list.size());
  size_t merged = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    int32_t &slot = index.Find(SequenceKey(list[i]), list);
    if (slot < 0) {
      slot = static_cast<int32_t>(merged);
      if (i != merged) list[merged] = std::move(list[i]);
      ++merged;
      continue;
    }
    NeMoCandidate &same = list[slot];
    const float score = LogAdd(same.score, list[i].score);
    if (list[i].score > same.score) same = std::move(list[i]);
    same.score = score;
  }

  std::vector<float> scores(merged);
  for (size_t i = 0; i < merged; ++i) scores[i] = list[i].score;
  std::vector<NeMoHypothesis> kept;
  for (int32_t i : TopkIndex(scores.data(), static_cast<int32_t>(merged), k)) {
    kept.push_back(Keep(list[i], tree));
  }
  list.clear();
  return kept;
}

}  // namespace trelvo
