// What the greedy decoders of the encoder-decoder families (Moonshine, FireRedASR) share:
// the token of one decoder step's scores and the token budget of an utterance.
#ifndef TRELVO_CSRC_SEQ2SEQ_GREEDY_H_
#define TRELVO_CSRC_SEQ2SEQ_GREEDY_H_

#include <cstdint>

#include "csrc/finite-scores.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

// The index of the largest of the first V values of float `logits` [1, L, V, ...] (the
// lowest index on ties). Scores of another element type, fewer than 3 dimensions, V < 1
// or fewer than V values raise Ort::Exception, like an error of the run that gave them.
// With `finite`, those V values are also checked for NaN and infinity, the warning naming
// `step`.
int32_t GreedyToken(const Ort::Value &logits, FiniteScoresCheck *finite = nullptr,
                    const char *step = "");

// `seconds` x `tokens_per_second` truncated toward zero, clamped to [0, max_tokens] before
// the conversion, so that no product overflows the result.
int32_t TokenBudget(double seconds, double tokens_per_second, int32_t max_tokens);

}  // namespace trelvo

#endif  // TRELVO_CSRC_SEQ2SEQ_GREEDY_H_
