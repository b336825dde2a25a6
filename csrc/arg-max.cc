#include "csrc/arg-max.h"

#include <algorithm>

namespace trelvo {

// Two passes the compiler can vectorise (a branchy single pass costs a misprediction
// at every new maximum): the largest value over eight lanes, then its first index.
int32_t ArgMax(const float *p, int32_t n) {
  constexpr int32_t kLanes = 8;
  float lanes[kLanes];
  std::fill(lanes, lanes + kLanes, p[0]);
  int32_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (int32_t k = 0; k < kLanes; ++k) lanes[k] = p[i + k] > lanes[k] ? p[i + k] : lanes[k];
  }
  float best = p[0];
  for (float v : lanes) best = v > best ? v : best;
  for (; i < n; ++i) best = p[i] > best ? p[i] : best;
  for (int32_t j = 0; j < n; ++j) {
    if (p[j] == best) return j;
  }
  return 0;  // p[0] is NaN: nothing compares greater
}

}  // namespace trelvo
