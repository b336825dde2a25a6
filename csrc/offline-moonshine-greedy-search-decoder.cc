#include "csrc/offline-moonshine-greedy-search-decoder.h"

#include <array>
#include <tuple>
#include <utility>

#include "csrc/onnx-utils.h"

namespace trelvo {

std::vector<OfflineMoonshineDecoderResult> OfflineMoonshineGreedySearchDecoder::Decode(
    Ort::Value encoder_out) {
  constexpr double kTokensPerSecond = 6.0;
  const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  const std::array<int64_t, 2> token_shape = {1, 1};
  const int64_t seq_len_shape = 1;
  // The tokens fed so far, this one included, and the states the last run returned.
  int32_t seq_len = 0;
  std::vector<Ort::Value> states;
  return MoonshineGreedySearch(encoder_out, kTokensPerSecond, [&](int32_t token) {
    seq_len += 1;
    Ort::Value tokens =
        Ort::Value::CreateTensor(memory, &token, 1, token_shape.data(), token_shape.size());
    Ort::Value length = Ort::Value::CreateTensor(memory, &seq_len, 1, &seq_len_shape, 1);
    Ort::Value logits{nullptr};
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
