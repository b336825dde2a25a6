// Greedy search of the NeMo transducer recognizer: one encoder frame at a time with a
// recurrent prediction-network state per utterance, in the plain transducer variant (up
// to 10 tokens per frame) or the token-and-duration (TDT) variant, in which the joiner
// also predicts how many frames to advance.
#ifndef TRELVO_CSRC_OFFLINE_TRANSDUCER_GREEDY_SEARCH_NEMO_DECODER_H_
#define TRELVO_CSRC_OFFLINE_TRANSDUCER_GREEDY_SEARCH_NEMO_DECODER_H_

#include <cstdint>
#include <vector>

#include "csrc/offline-transducer-decoder.h"
#include "csrc/offline-transducer-nemo-model.h"

namespace trelvo {

class OfflineTransducerGreedySearchNeMoDecoder : public OfflineTransducerDecoder {
 public:
  // `model` outlives the decoder; `blank_penalty` is subtracted from the blank's score
  // before every decision when greater than 0; `is_tdt` selects the TDT variant.
  OfflineTransducerGreedySearchNeMoDecoder(const OfflineTransducerNeMoModel *model,
                                           float blank_penalty, bool is_tdt);

  // encoder_out float [N, T, C]; encoder_out_length int32 or int64 [N] (see
  // NeMoEncoderLengths). The streams are not used.
  std::vector<OfflineTransducerDecoderResult> Decode(Ort::Value encoder_out,
                                                     Ort::Value encoder_out_length,
                                                     OfflineStream **ss = nullptr,
                                                     int32_t n = 0) override;

 private:
  // One utterance: `num_frames` frames of `dim` floats from `frames`.
  OfflineTransducerDecoderResult DecodeTransducer(const float *frames, int32_t num_frames,
                                                  int64_t dim) const;
  OfflineTransducerDecoderResult DecodeTDT(const float *frames, int32_t num_frames,
                                           int64_t dim) const;

  const OfflineTransducerNeMoModel *model_;
  float blank_penalty_;
  bool is_tdt_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_TRANSDUCER_GREEDY_SEARCH_NEMO_DECODER_H_
