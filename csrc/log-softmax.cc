/*
 * Computes the log-softmax of each row in place, subtracting the row maximum before exponentiating
 * so that large logits do not overflow.
 */
#include "csrc/log-softmax.h"

#include <algorithm>
#include <cmath>

namespace trelvo {

void LogSoftmax(float *in, int32_t row_length, int32_t num_rows) {
  // An empty row has no maximum to take.
  if (row_length <= 0) return;
  for (int32_t r = 0; r < num_rows; ++r, in += row_length) {
    const float m = *std::max_element(in, in + row_length);
    float s = 0;
    for (int32_t i = 0; i < row_length; ++i) s += std::exp(in[i] - m);
    const float offset = std::log(s) + m;
    for (int32_t i = 0; i < row_length; ++i) in[i] -= offset;
  }
}

}  // namespace trelvo
