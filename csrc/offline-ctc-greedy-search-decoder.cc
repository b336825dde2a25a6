#include "csrc/offline-ctc-greedy-search-decoder.h"

#include <algorithm>
#include <cstddef>

#include "csrc/arg-max.h"

namespace trelvo {

std::vector<OfflineCtcDecoderResult> OfflineCtcGreedySearchDecoder::Decode(
    Ort::Value log_probs, Ort::Value log_probs_length) {
  const std::vector<int64_t> shape = log_probs.GetTensorTypeAndShapeInfo().GetShape();
  const auto batch_size = static_cast<int32_t>(shape[0]);
  const auto num_frames = static_cast<int32_t>(shape[1]);
  const auto vocab_size = static_cast<int32_t>(shape[2]);
  const float *data = log_probs.GetTensorData<float>();
  const int64_t *lengths = log_probs_length.GetTensorData<int64_t>();

  std::vector<OfflineCtcDecoderResult> results(batch_size);
  for (int32_t b = 0; b < batch_size; ++b) {
    const float *p = data + static_cast<std::size_t>(b) * num_frames * vocab_size;
    // Lengths come from the model; one beyond the output would read past the utterance.
    const int64_t length = std::clamp<int64_t>(lengths[b], 0, num_frames);
    OfflineCtcDecoderResult &r = results[b];
    int32_t prev = -1;
    for (int32_t t = 0; t < length; ++t, p += vocab_size) {
      const int32_t y = ArgMax(p, vocab_size);
      if (y != blank_id_ && y != prev) {
        r.tokens.push_back(y);
        r.timestamps.push_back(t);
      }
      prev = y;
    }
  }
  return results;
}

}  // namespace trelvo
