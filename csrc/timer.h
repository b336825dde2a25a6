// Wall-clock timer for the stages of the diarization pipeline. It is active only when
// built with its flag set (the segmentation debug flag); otherwise it never reads the
// clock and prints nothing.
#ifndef TRELVO_CSRC_TIMER_H_
#define TRELVO_CSRC_TIMER_H_

#include <chrono>

namespace trelvo {

class Timer {
 public:
  explicit Timer(bool enabled);

  // Seconds since construction, from whole microseconds; 0 when not enabled.
  double ElapsedSeconds() const;

  // Logs "<name> <seconds> s" when enabled.
  void Log(const char *name) const;

 private:
  bool enabled_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_TIMER_H_
