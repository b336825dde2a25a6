#include "csrc/finite-scores.h"

#include <cstring>

#include "csrc/log.h"

namespace trelvo {

namespace {

constexpr uint32_t kExponent = 0x7f800000u;

// 1 when the float at `p` is NaN or infinite (every bit of its exponent set), else 0.
uint32_t NotFinite(const float *p) {
  uint32_t bits;
  std::memcpy(&bits, p, sizeof(bits));
  return static_cast<uint32_t>((bits & kExponent) == kExponent);
}

}  // namespace

bool AllFinite(const float *p, int64_t n) {
  // Integer tests in independent lanes: no chain of float additions waits on itself, and
  // the compiler vectorises the lanes. Decoders call this on every row they read, so it
  // must cost little next to their own pass over the row.
  constexpr int64_t kLanes = 8;
  uint32_t lanes[kLanes] = {};
  int64_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (int64_t k = 0; k < kLanes; ++k) lanes[k] |= NotFinite(p + i + k);
  }
  uint32_t found = 0;
  for (; i < n; ++i) found |= NotFinite(p + i);
  for (const uint32_t lane : lanes) found |= lane;
  return found == 0;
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
