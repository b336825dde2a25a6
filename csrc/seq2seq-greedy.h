// What the greedy decoders and recognizers of the encoder-decoder families (Moonshine,
// FireRedASR) share: the token of one decoder step's scores, the token budget of an
// utterance, and the result made of the emitted token ids.
#ifndef TRELVO_CSRC_SEQ2SEQ_GREEDY_H_
#define TRELVO_CSRC_SEQ2SEQ_GREEDY_H_

#include <cstdint>
#include <vector>

#include "csrc/offline-recognition-result.h"
#include "csrc/offline-recognizer-impl.h"
#include "csrc/symbol-table.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

// The index of the largest of the first V values of float `logits` [1, L, V, ...] (the
// lowest index on ties). Scores of another element type, fewer than 3 dimensions, V < 1
// or fewer than V values raise Ort::Exception, like an error of the run that gave them.
int32_t GreedyToken(const Ort::Value &logits);

// `seconds` x `tokens_per_second` truncated toward zero, clamped to [0, max_tokens] before
// the conversion, so that no product overflows the result.
int32_t TokenBudget(double seconds, double tokens_per_second, int32_t max_tokens);

// The symbols of `ids` in order, as tokens and concatenated as the text, which then passes
// through the recognizer's inverse text normalisation and homophone replacer; ids the
// table lacks contribute nothing. Only text and tokens are set.
OfflineRecognitionResult TokenIdsToResult(const std::vector<int32_t> &ids, const SymbolTable &table,
                                          const OfflineRecognizerImpl &recognizer);

}  // namespace trelvo

#endif  // TRELVO_CSRC_SEQ2SEQ_GREEDY_H_
