// One search path of the NeMo transducer modified beam search and the pruning of a list of
// them. A path carries the prediction network's recurrent state and the encoder frame it
// has reached, so that paths of one frame are kept together and merged before they are
// expanded.
//
// A search places far more paths than it keeps (up to max_active_paths squared per
// frame), so a placed path (NeMoCandidate) is small and allocates nothing: it points at
// the path it follows and names the token it adds. A kept path's tokens are a node shared by every
// path with the same tokens (NeMoTokenTree), so that equal sequences compare, hash and
// extend in constant time, and its per-token facts a node linked to those of its parent
// (NeMoTrail).
#ifndef TRELVO_CSRC_NEMO_HYPOTHESIS_H_
#define TRELVO_CSRC_NEMO_HYPOTHESIS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace trelvo {

struct ContextState;

// The prediction network's state of one path: each of its state tensors [layers, 1,
// hidden] in turn, as floats.
using NeMoDecoderStates = std::vector<float>;

// The prediction network's output row for a path's last token together with the state it
// leads to. It depends on the tokens alone, so every path with the same tokens shares one,
// filled once, by the first run of the network for any of them.
struct NeMoDecoderStep {
  std::vector<float> out;
  std::shared_ptr<const NeMoDecoderStates> next_states;  // null until the network has run

  bool Ready() const { return next_states != nullptr; }
};

// A token sequence: the sequence without its last token and that token. NeMoTokenTree
// hands out one node per sequence, so that equal sequences are the same node.
struct NeMoTokens {
  NeMoTokens() = default;
  NeMoTokens(std::shared_ptr<const NeMoTokens> prefix, int32_t token)
      : prefix(std::move(prefix)), token(token) {}
  NeMoTokens(const NeMoTokens &) = delete;
  NeMoTokens &operator=(const NeMoTokens &) = delete;
  // Releases the chain of prefixes that only this node holds in a loop, as a long
  // sequence would otherwise be freed by one nested call per token.
  ~NeMoTokens();

  // Null for the empty sequence. (Mutable only so that the destructor can unlink it.)
  mutable std::shared_ptr<const NeMoTokens> prefix;
  int32_t token = -1;  // the last token; -1 for the empty sequence
  // The decoder step of these tokens while a path holds it (see NeMoDecoderStep).
  mutable std::weak_ptr<NeMoDecoderStep> step;
};

// What a path emitted with one token.
struct NeMoEmission {
  int32_t token = -1;
  int32_t timestamp = 0;  // encoder frame of the token
  int32_t duration = 0;   // duration index chosen with it (TDT models)
  float log_prob = 0;
};

// A path's emissions, each linked to the one before.
struct NeMoTrail {
  NeMoTrail(std::shared_ptr<const NeMoTrail> prev, const NeMoEmission &emission)
      : prev(std::move(prev)), emission(emission) {}
  NeMoTrail(const NeMoTrail &) = delete;
  NeMoTrail &operator=(const NeMoTrail &) = delete;
  // Releases the emissions before it in a loop (see ~NeMoTokens).
  ~NeMoTrail();

  // Null for the first token. (Mutable only so that the destructor can unlink it.)
  mutable std::shared_ptr<const NeMoTrail> prev;
  NeMoEmission emission;
};

// The nodes of the token sequences of the paths of a search (or of several searched side
// by side), one per sequence; a node lives while a path or a longer sequence holds it.
class NeMoTokenTree {
 public:
  NeMoTokenTree();

  // The empty sequence.
  const std::shared_ptr<const NeMoTokens> &Root() const { return root_; }

  // The node of `prefix` followed by `token`.
  std::shared_ptr<const NeMoTokens> Child(const std::shared_ptr<const NeMoTokens> &prefix,
                                          int32_t token);

 private:
  struct Key {
    const NeMoTokens *prefix;
    int32_t token;
    bool operator==(const Key &other) const {
      return prefix == other.prefix && token == other.token;
    }
  };
  struct KeyHash {
    size_t operator()(const Key &k) const;
  };

  std::shared_ptr<const NeMoTokens> root_;
  // Entries of nodes that no path holds any more are swept out as the map grows. (A
  // live node holds its prefix, so the key of a live node never names a freed one.)
  std::unordered_map<Key, std::weak_ptr<const NeMoTokens>, KeyHash> children_;
  size_t sweep_at_ = 0;  // map size that triggers the next sweep
};

// A path that Prune kept.
struct NeMoHypothesis {
  // The emitted tokens (no initial context).
  std::shared_ptr<const NeMoTokens> tokens;
  // What was emitted with each token, the last first; null before the first token.
  std::shared_ptr<const NeMoTrail> trail;
  float score = 0;
  // Prediction-network state after the tokens before the last one; it is never changed,
  // so the copies of a path share it.
  std::shared_ptr<const NeMoDecoderStates> decoder_states;
  // The network run on the last token (or the blank before the first) from
  // decoder_states; null until the path is first expanded.
  std::shared_ptr<NeMoDecoderStep> decoder_step;
  // Current hotword state; null without a hotword graph.
  const ContextState *context_state = nullptr;
  // Encoder frame the path has reached.
  int32_t frame = 0;
  // Tokens emitted on `frame` without advancing.
  int32_t symbols_on_frame = 0;

  // Every emission in order, first to last.
  std::vector<NeMoEmission> Emissions() const;
};

// A path placed in a bucket, before Prune keeps or drops it: the path it follows and what
// it adds, in 32 bytes that own nothing, as a search places many of them.
struct NeMoCandidate {
  // The path this one follows, which outlives the candidate; it has been expanded (its
  // decoder step is Ready) when `token` is not negative.
  const NeMoHypothesis *parent = nullptr;
  const ContextState *context_state = nullptr;
  float score = 0;
  // The token emitted after the parent's tokens, at the parent's frame, with the
  // duration index `frame` - parent->frame; -1: none (a blank, or a move to the next
  // frame, keeps the parent's tokens).
  int32_t token = -1;
  float log_prob = 0;  // of `token`
  int32_t frame = 0;   // the encoder frame the candidate has reached
};

// Merges the candidates of `candidates` with equal tokens (in list order: the merged score
// is the log-sum of both; the entry takes the other fields of the incoming candidate when
// that one scores strictly higher) and keeps the min(k, size) best as paths, by decreasing
// score; an earlier candidate wins a tie at the cut. `tree` made the tokens of every
// parent and gets those of the kept candidates. Leaves `candidates` empty, with its
// storage, for reuse.
std::vector<NeMoHypothesis> Prune(std::vector<NeMoCandidate> *candidates, int32_t k,
                                  NeMoTokenTree *tree);

}  // namespace trelvo

#endif  // TRELVO_CSRC_NEMO_HYPOTHESIS_H_
