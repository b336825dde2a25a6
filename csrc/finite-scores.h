// Decoders read scores (logits, log-probabilities) from networks; a network that returns NaN
// or infinite scores decodes to meaningless text. Each recognizer checks the scores it
// decodes for a stream and logs one warning for that stream when they are not finite.
#ifndef TRELVO_CSRC_FINITE_SCORES_H_
#define TRELVO_CSRC_FINITE_SCORES_H_

#include <cstdint>

namespace trelvo {

// True when every one of the n values at `p` is finite.
bool AllFinite(const float *p, int64_t n);

// Follows one stream's decoding: `Check` each block of scores as it is read; the first block
// that is not finite logs one warning, under the name of the calling step, and later blocks
// log nothing.
class FiniteScoresCheck {
 public:
  // Returns AllFinite(p, n); logs the warning the first time it is false.
  bool Check(const float *p, int64_t n, const char *function);
  // Logs the warning once without looking at scores (for scores checked elsewhere).
  void Warn(const char *function);
  bool Warned() const { return warned_; }

 private:
  bool warned_ = false;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_FINITE_SCORES_H_
