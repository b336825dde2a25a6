/*
 * Greedy CTC decoding of each utterance of a batch: every valid frame's row is checked for finite
 * scores, then its arg-max class is emitted with the frame index unless it is the blank or equals
 * the previous frame's class.
 */
#include "csrc/offline-ctc-greedy-search-decoder.h"

#include "csrc/arg-max.h"
#include "csrc/finite-scores.h"

namespace trelvo {

std::vector<OfflineCtcDecoderResult> OfflineCtcGreedySearchDecoder::Decode(
    Ort::Value log_probs, Ort::Value log_probs_length) {
  const std::vector<CtcUtterance> utterances = SplitCtcBatch(log_probs, log_probs_length);
  std::vector<OfflineCtcDecoderResult> results(utterances.size());
  for (size_t b = 0; b < utterances.size(); ++b) {
    const CtcUtterance &u = utterances[b];
    OfflineCtcDecoderResult &r = results[b];
    const float *p = u.log_probs;
    // -1 matches no class, so the first non-blank frame is always emitted; prev also takes blanks,
    // so a blank between two equal classes keeps both.
    int32_t prev = -1;
    FiniteScoresCheck finite;
    for (int32_t t = 0; t < u.num_frames; ++t, p += u.vocab_size) {
      // Row by row, while the row is in the cache for ArgMax.
      finite.Check(p, u.vocab_size, "Decode");
      const int32_t y = ArgMax(p, u.vocab_size);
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
