// Index of the largest score, the lowest index among equal largest values. Used by the
// greedy decoders (Whisper and others).
#ifndef TRELVO_CSRC_ARG_MAX_H_
#define TRELVO_CSRC_ARG_MAX_H_

#include <cstdint>

namespace trelvo {

// n >= 1 values.
int32_t ArgMax(const float *p, int32_t n);

}  // namespace trelvo

#endif  // TRELVO_CSRC_ARG_MAX_H_
