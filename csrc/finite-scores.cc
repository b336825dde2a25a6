#include "csrc/finite-scores.h"

#include "csrc/log.h"

namespace trelvo {

bool AllFinite(const float *p, int64_t n) {
  // x * 0 is 0 for a finite x and NaN for NaN and infinities; summing the products keeps
  // the loop free of branches so that it vectorises over a whole vocabulary row.
  constexpr int64_t kBlock = 1024;
  for (int64_t start = 0; start < n; start += kBlock) {
    const int64_t end = start + kBlock < n ? start + kBlock : n;
    float acc = 0.0f;
    for (int64_t i = start; i < end; ++i) acc += p[i] * 0.0f;
    if (acc != acc) return false;
  }
  return true;
}

bool FiniteScoresCheck::Check(const float *p, int64_t n, const char *function) {
  if (AllFinite(p, n)) return true;
  Warn(function);
  return false;
}

void FiniteScoresCheck::Warn(const char *function) {
  if (warned_) return;
  warned_ = true;
  TRELVO_LOGE_IN(function,
                 "The network returned scores that are not finite (NaN or infinity) for this "
                 "stream: its text is not a transcript");
}

}  // namespace trelvo
