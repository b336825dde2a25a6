// What every transducer decoder shares: the per-utterance result and the decoder
// interface. Greedy search and modified beam search (stateless and NeMo transducers)
// implement it; the transducer recognizers call it after the encoder.
#ifndef TRELVO_CSRC_OFFLINE_TRANSDUCER_DECODER_H_
#define TRELVO_CSRC_OFFLINE_TRANSDUCER_DECODER_H_

#include <cstdint>
#include <vector>

#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

class OfflineStream;

struct OfflineTransducerDecoderResult {
  // Emitted token ids, in order.
  std::vector<int64_t> tokens;
  // For each token, the encoder frame at which it was emitted.
  std::vector<int32_t> timestamps;
  // For each token, its duration in encoder frames (TDT decoders only; else empty).
  std::vector<float> durations;
  // For each token, its log-probability.
  std::vector<float> ys_log_probs;
};

class OfflineTransducerDecoder {
 public:
  virtual ~OfflineTransducerDecoder() = default;

  // encoder_out: float [N, T, E]; encoder_out_length: integer [N] (int64 from the stateless
  // model). `ss` holds the batch's n streams in the same order, or is null; the beam
  // searches read each stream's hotword graph and options from it. Returns one result per
  // utterance, in batch order.
  virtual std::vector<OfflineTransducerDecoderResult> Decode(Ort::Value encoder_out,
                                                             Ort::Value encoder_out_length,
                                                             OfflineStream **ss, int32_t n) = 0;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_TRANSDUCER_DECODER_H_
