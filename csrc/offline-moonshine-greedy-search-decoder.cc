/*
 * Decodes one utterance greedily: MoonshineGreedySearch gets a step function that feeds each token
 * to the decoder and returns its logits. The first step runs the uncached decoder, and every later
 * step runs the cached decoder on the states the previous step returned.
 */
#include "csrc/offline-moonshine-greedy-search-decoder.h"

#include <tuple>
#include <utility>

#include "csrc/onnx-utils.h"

namespace trelvo {

std::vector<OfflineMoonshineDecoderResult> OfflineMoonshineGreedySearchDecoder::Decode(
    Ort::Value encoder_out) {
  constexpr double kTokensPerSecond = 6.0;
  // The tokens fed so far, this one included, and the states the last run returned.
  int32_t seq_len = 0;
  std::vector<Ort::Value> states;
  return MoonshineGreedySearch(encoder_out, kTokensPerSecond, [&](int32_t token) {
    seq_len += 1;
    Ort::Value tokens = TensorOver(&token, {1, 1});
    Ort::Value length = TensorOver(&seq_len, {1});
    Ort::Value logits{nullptr};
    // Only the first step has no states. Later steps move the previous states in and take the new
    // ones back, so `states` always holds the latest run's output.
    if (seq_len == 1) {
      std::tie(logits, states) =
          model_->ForwardUnCachedDecoder(std::move(tokens), std::move(length), View(&encoder_out));
    } else {
      std::tie(logits, states) = model_->ForwardCachedDecoder(
          std::move(tokens), std::move(length), View(&encoder_out), std::move(states));
    }
    return logits;
  });
}

}  // namespace trelvo
