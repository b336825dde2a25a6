// Greedy search of FireRedASR, batch size 1: from sos, one decoder run per token with the
// highest score, the self-attention caches written at the running offset, until eos or the
// token budget of the utterance. Created by the recognizer.
#ifndef TRELVO_CSRC_OFFLINE_FIRE_RED_ASR_GREEDY_SEARCH_DECODER_H_
#define TRELVO_CSRC_OFFLINE_FIRE_RED_ASR_GREEDY_SEARCH_DECODER_H_

#include <cstdint>
#include <vector>

#include "csrc/offline-fire-red-asr-decoder.h"
#include "csrc/offline-fire-red-asr-model.h"

namespace trelvo {

// The most tokens for `num_frames` feature frames: tokens_per_second per 100 frames,
// truncated, within [0, max_len / 2].
int32_t MaxFireRedAsrTokens(int32_t num_frames, int32_t tokens_per_second, int32_t max_len);

class OfflineFireRedAsrGreedySearchDecoder : public OfflineFireRedAsrDecoder {
 public:
  // `model` is not owned and must outlive the decoder.
  explicit OfflineFireRedAsrGreedySearchDecoder(OfflineFireRedAsrModel *model) : model_(model) {}

  std::vector<OfflineFireRedAsrDecoderResult> Decode(Ort::Value cross_k_cache,
                                                     Ort::Value cross_v_cache, int32_t num_frames,
                                                     int32_t tokens_per_second) override;

 private:
  OfflineFireRedAsrModel *model_;  // not owned
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_FIRE_RED_ASR_GREEDY_SEARCH_DECODER_H_
