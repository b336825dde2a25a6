/*
 * Picks the greedy token from one decoder step's float logits and turns an utterance length into a
 * token budget. Logits that cannot be read are raised as Ort::Exception, so they surface like a
 * failed run.
 */
#include "csrc/seq2seq-greedy.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "csrc/arg-max.h"
#include "csrc/onnx-utils.h"

namespace trelvo {

int32_t GreedyToken(const Ort::Value &logits, FiniteScoresCheck *finite, const char *step) {
  CheckTensor(logits, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, 3, "The decoder's logits");
  const auto info = logits.GetTensorTypeAndShapeInfo();
  const int64_t vocab_size = info.GetShape()[2];
  // For example, shape [0, 1, 4] has V = 4 but holds 0 values, so it throws.
  if (vocab_size < 1 || static_cast<int64_t>(info.GetElementCount()) < vocab_size) {
    throw Ort::Exception("The decoder's logits hold " + std::to_string(info.GetElementCount()) +
                             " values for a vocabulary of " + std::to_string(vocab_size),
                         ORT_INVALID_GRAPH);
  }
  const float *scores = logits.GetTensorData<float>();
  if (finite != nullptr) finite->Check(scores, vocab_size, step);
  return ArgMax(scores, static_cast<int32_t>(vocab_size));
}

int32_t TokenBudget(double seconds, double tokens_per_second, int32_t max_tokens) {
  // Clamping in double before the cast keeps 1e12 * 15 from overflowing int32, and the cast
  // truncates 2.4 * 6 = 14.4 to 14.
  const double n = std::clamp(seconds * tokens_per_second, 0.0, static_cast<double>(max_tokens));
  return static_cast<int32_t>(n);
}

}  // namespace trelvo
