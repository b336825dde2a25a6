// The random generator behind dither: a 15-bit linear congruential generator
// (state = state * 214013 + 2531011, output bits 16..30), seeded with 1 and shared by the
// whole process so that the sequence continues across frames and streams.
#ifndef VORN_NATIVE_FBANK_CSRC_RAND_H_
#define VORN_NATIVE_FBANK_CSRC_RAND_H_

#include <cstdint>

namespace vornfbank {

// Largest value that RandInt15 returns.
constexpr int32_t kRandMax15 = 32767;

// Next value in [0, kRandMax15]. Safe to call from several threads.
int32_t RandInt15();

// Restarts the sequence from `seed` (the process starts from seed 1).
void SeedRand15(uint32_t seed);

}  // namespace vornfbank

#endif  // VORN_NATIVE_FBANK_CSRC_RAND_H_
