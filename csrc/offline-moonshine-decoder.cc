#include "csrc/offline-moonshine-decoder.h"

#include <limits>
#include <utility>

#include "csrc/finite-scores.h"
#include "csrc/log.h"
#include "csrc/onnx-utils.h"
#include "csrc/seq2seq-greedy.h"

namespace trelvo {

namespace {

constexpr char kDecode[] = "Decode";

// T of `encoder_out` [1, T, D]; for another shape logs it and returns -1.
int64_t MoonshineNumFrames(const Ort::Value &encoder_out) {
  const std::vector<int64_t> shape = encoder_out.GetTensorTypeAndShapeInfo().GetShape();
  if (shape.size() != 3) {
    // Read as [1, T, D], a [T, D] output would pass its frame count off as a batch size.
    TRELVO_LOGE_IN(kDecode, "The encoder output must be [1, T, D]. Given: %s",
                   ShapeString(shape).c_str());
    return -1;
  }
  if (shape[0] != 1) {
    TRELVO_LOGE_IN(kDecode, "Support only batch size == 1. Given: %d\n",
                   static_cast<int32_t>(shape[0]));
    return -1;
  }
  return shape[1];
}

}  // namespace

int32_t MaxMoonshineTokens(int64_t num_frames, double tokens_per_second) {
  constexpr double kSampleRate = 16000.0;
  const double seconds = static_cast<double>(num_frames * kMoonshineSamplesPerFrame) / kSampleRate;
  return TokenBudget(seconds, tokens_per_second, std::numeric_limits<int32_t>::max());
}

std::vector<OfflineMoonshineDecoderResult> MoonshineGreedySearch(const Ort::Value &encoder_out,
                                                                 double tokens_per_second,
                                                                 const MoonshineDecoderStep &step) {
  const int64_t num_frames = MoonshineNumFrames(encoder_out);
  if (num_frames < 0) return {};
  const int32_t max_len = MaxMoonshineTokens(num_frames, tokens_per_second);

  Ort::Value logits = step(kMoonshineStartToken);
  OfflineMoonshineDecoderResult result;
  FiniteScoresCheck finite;
  // Every emitted token is fed back, also the last one the budget allows.
  for (int32_t i = 0; i < max_len; ++i) {
    const int32_t token = GreedyToken(logits, &finite, kDecode);
    if (token == kMoonshineEndToken) break;
    result.tokens.push_back(token);
    logits = step(token);
  }
  return {std::move(result)};
}

}  // namespace trelvo
