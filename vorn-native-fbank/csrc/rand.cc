#include "vorn-native-fbank/csrc/rand.h"

#include <atomic>

namespace vornfbank {
namespace {

// The one process-wide state the dither contract asks for.
std::atomic<uint32_t> g_state{1};

uint32_t Next(uint32_t state) { return state * 214013u + 2531011u; }

}  // namespace

int32_t RandInt15() {
  uint32_t state = g_state.load(std::memory_order_relaxed);
  while (!g_state.compare_exchange_weak(state, Next(state), std::memory_order_relaxed)) {
  }
  return static_cast<int32_t>((Next(state) >> 16) & 0x7FFF);
}

void SeedRand15(uint32_t seed) { g_state.store(seed, std::memory_order_relaxed); }

}  // namespace vornfbank
