// The default CTC decoder: takes the best class of every frame, drops blanks and collapses
// repeats (a blank between two equal classes keeps both). Used by the CTC recognizer when
// no decoding graph is configured.
#ifndef TRELVO_CSRC_OFFLINE_CTC_GREEDY_SEARCH_DECODER_H_
#define TRELVO_CSRC_OFFLINE_CTC_GREEDY_SEARCH_DECODER_H_

#include <cstdint>
#include <vector>

#include "csrc/offline-ctc-decoder.h"

namespace trelvo {

class OfflineCtcGreedySearchDecoder : public OfflineCtcDecoder {
 public:
  explicit OfflineCtcGreedySearchDecoder(int32_t blank_id) : blank_id_(blank_id) {}

  // Frames at or beyond an utterance's length are never looked at; a length outside
  // [0, T] is clamped to it.
  std::vector<OfflineCtcDecoderResult> Decode(Ort::Value log_probs,
                                              Ort::Value log_probs_length) override;

 private:
  int32_t blank_id_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_CTC_GREEDY_SEARCH_DECODER_H_
