// The decoding side of FireRedASR: turns the encoder's cross-attention caches of one
// utterance into token ids. Implemented by greedy search; used by the recognizer.
#ifndef TRELVO_CSRC_OFFLINE_FIRE_RED_ASR_DECODER_H_
#define TRELVO_CSRC_OFFLINE_FIRE_RED_ASR_DECODER_H_

#include <cstdint>
#include <vector>

#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

struct OfflineFireRedAsrDecoderResult {
  // Token ids in emission order, without sos and eos.
  std::vector<int32_t> tokens;
};

class OfflineFireRedAsrDecoder {
 public:
  virtual ~OfflineFireRedAsrDecoder() = default;

  // The encoder's caches move in; num_frames feature frames (10 ms each) and
  // tokens_per_second bound the output length. One result. Errors of the networks raise
  // Ort::Exception.
  virtual std::vector<OfflineFireRedAsrDecoderResult> Decode(Ort::Value cross_k_cache,
                                                             Ort::Value cross_v_cache,
                                                             int32_t num_frames,
                                                             int32_t tokens_per_second) = 0;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_FIRE_RED_ASR_DECODER_H_
