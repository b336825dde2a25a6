/*
 * Decodes by handing MoonshineGreedySearch a step callback that runs the merged decoder on one
 * token and keeps the returned key/value cache between steps.
 */
#include "csrc/offline-moonshine-v2-greedy-search-decoder.h"

#include <tuple>
#include <utility>

#include "csrc/onnx-utils.h"

namespace trelvo {

std::vector<OfflineMoonshineDecoderResult> OfflineMoonshineV2GreedySearchDecoder::Decode(
    Ort::Value encoder_out) {
  constexpr double kTokensPerSecond = 15.0;
  // The key/value cache the last run returned.
  std::vector<Ort::Value> cache = model_->GetInitialKvCache();
  return MoonshineGreedySearch(encoder_out, kTokensPerSecond, [&](int32_t token) {
    int64_t id = token;
    Ort::Value logits{nullptr};
    // The cache is moved into the run and replaced by its output, so each step reads only the
    // previous step's cache.
    std::tie(logits, cache) =
        model_->ForwardDecoder(TensorOver(&id, {1, 1}), View(&encoder_out), std::move(cache));
    return logits;
  });
}

}  // namespace trelvo
