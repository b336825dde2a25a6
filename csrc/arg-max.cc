#include "csrc/arg-max.h"

namespace trelvo {

int32_t ArgMax(const float *p, int32_t n) {
  int32_t best = 0;
  for (int32_t i = 1; i < n; ++i) {
    if (p[i] > p[best]) best = i;
  }
  return best;
}

}  // namespace trelvo
