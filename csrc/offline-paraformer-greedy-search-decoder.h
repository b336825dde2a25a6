// Greedy decoding of Paraformer scores: the best token of each position until the
// end-of-sentence token, and the start times of the tokens from the peaks of the model's
// peak signal. The decoder of OfflineRecognizerParaformerImpl.
#ifndef TRELVO_CSRC_OFFLINE_PARAFORMER_GREEDY_SEARCH_DECODER_H_
#define TRELVO_CSRC_OFFLINE_PARAFORMER_GREEDY_SEARCH_DECODER_H_

#include <cstdint>
#include <vector>

#include "csrc/offline-paraformer-decoder.h"

namespace trelvo {

class OfflineParaformerGreedySearchDecoder : public OfflineParaformerDecoder {
 public:
  explicit OfflineParaformerGreedySearchDecoder(int32_t eos_id) : eos_id_(eos_id) {}

  // The token counts are not read. Each position's token is the arg-max of its scores (the
  // lowest index on ties); an utterance ends at its first end-of-sentence token. A peak
  // above 0.9999 at position j of the last axis marks the time j x 0.02 s; the last mark is
  // dropped, and the marks become the timestamps only when as many remain as there are
  // tokens. A peak signal that does not hold N rows is ignored (no timestamps).
  std::vector<OfflineParaformerDecoderResult> Decode(Ort::Value scores, Ort::Value token_num,
                                                     Ort::Value peaks) override;

 private:
  int32_t eos_id_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_PARAFORMER_GREEDY_SEARCH_DECODER_H_
