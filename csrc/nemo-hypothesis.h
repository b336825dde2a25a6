// One search path of the NeMo transducer modified beam search and the pruning of a list of
// them. A path carries the prediction network's recurrent state and the encoder frame it
// has reached, so that paths of one frame are kept together and merged before they are
// expanded.
#ifndef TRELVO_CSRC_NEMO_HYPOTHESIS_H_
#define TRELVO_CSRC_NEMO_HYPOTHESIS_H_

#include <cstdint>
#include <memory>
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

struct NeMoHypothesis {
  // Emitted tokens (no initial context).
  std::vector<int32_t> ys;
  // Encoder frame at which each token was emitted.
  std::vector<int32_t> timestamps;
  // Duration index chosen with each token (TDT models only; else empty).
  std::vector<int32_t> durations;
  // Log-probability of each token.
  std::vector<float> ys_probs;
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
};

// `h` extended by the token `y` emitted at `timestamp` with log-probability `log_prob`
// and, when `duration` is not negative, that duration index: the decoder state after
// h's last token, no decoder step yet, every other field as in `h`. Each list is
// allocated once, at its new length.
NeMoHypothesis Extend(const NeMoHypothesis &h, int32_t y, int32_t timestamp, int32_t duration,
                      float log_prob);

// A hash of a token sequence, for maps keyed by the tokens of paths.
struct NeMoTokensHash {
  size_t operator()(const std::vector<int32_t> &ys) const;
};

// Merges the paths of `hyps` with equal tokens (in list order: the merged score is the
// log-sum of both; the entry takes the other fields of the incoming path when that one
// scores strictly higher) and keeps the min(k, size) best, by decreasing score; an earlier
// path wins a tie at the cut. Equal tokens are found through a hash of the token
// sequence, so the time grows linearly with the number of paths.
std::vector<NeMoHypothesis> Prune(std::vector<NeMoHypothesis> hyps, int32_t k);

}  // namespace trelvo

#endif  // TRELVO_CSRC_NEMO_HYPOTHESIS_H_
