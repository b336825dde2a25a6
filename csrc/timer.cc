/*
 * Measures wall time from construction on the steady clock, only when enabled, and Log prints the
 * elapsed seconds through the error log.
 */
#include "csrc/timer.h"

#include "csrc/log.h"

namespace trelvo {

Timer::Timer(bool enabled) : enabled_(enabled) {
  if (enabled_) start_ = std::chrono::steady_clock::now();
}

double Timer::ElapsedSeconds() const {
  if (!enabled_) return 0;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - start_)
                      .count();
  // The count is in whole microseconds, so 1234567 µs gives 1.234567.
  return us / 1e6;
}

void Timer::Log(const char *name) const {
  if (!enabled_) return;
  TRELVO_LOGE("%s %.3f s", name, ElapsedSeconds());
}

}  // namespace trelvo
