// The decoding side of both Moonshine generations: turns the encoder output of one
// utterance into token ids. Implemented by the greedy search of each generation; used by
// the Moonshine recognizers.
#ifndef TRELVO_CSRC_OFFLINE_MOONSHINE_DECODER_H_
#define TRELVO_CSRC_OFFLINE_MOONSHINE_DECODER_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

struct OfflineMoonshineDecoderResult {
  // Token ids in emission order, without the start token and the end token.
  std::vector<int32_t> tokens;
};

class OfflineMoonshineDecoder {
 public:
  virtual ~OfflineMoonshineDecoder() = default;

  // encoder_out: float [batch, T, D]. One result for a batch of 1; an empty list (logged)
  // for any other batch size or rank. Errors of the networks raise Ort::Exception.
  virtual std::vector<OfflineMoonshineDecoderResult> Decode(Ort::Value encoder_out) = 0;
};

// Fixed token ids of both generations.
constexpr int32_t kMoonshineStartToken = 1;
constexpr int32_t kMoonshineEndToken = 2;
// Samples (at 16 kHz) per encoder frame of both generations.
constexpr int64_t kMoonshineSamplesPerFrame = 384;

// The most tokens emitted for T encoder frames at `tokens_per_second`.
int32_t MaxMoonshineTokens(int64_t num_frames, double tokens_per_second);

// One decoder run of a generation: feeds `token` (the start token first, then every
// emitted token) and returns the logits [1, 1, V].
using MoonshineDecoderStep = std::function<Ort::Value(int32_t token)>;

// The greedy search of both generations over `encoder_out` [batch, T, D]: for a batch
// other than 1 or another rank an empty list (logged); otherwise one result, from `step`
// on the start token and on every emitted token, until the end token or
// MaxMoonshineTokens(T, tokens_per_second) tokens. Logits that are not finite are warned
// about once.
std::vector<OfflineMoonshineDecoderResult> MoonshineGreedySearch(const Ort::Value &encoder_out,
                                                                 double tokens_per_second,
                                                                 const MoonshineDecoderStep &step);

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_MOONSHINE_DECODER_H_
