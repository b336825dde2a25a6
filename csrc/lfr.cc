/*
 * Implements the two stacking entry points. Each one checks its arguments and counts frames
 * through CheckLfrArguments, then sizes its output with GetOutputDim and GetOutputSize, which end
 * the process instead of overflowing, and then copies frames. ApplyLfr pads by clamping window
 * positions to the first and last frames, inside StackLfr. ApplyLfrWithoutPadding copies whole
 * contiguous windows. Every fatal message names the public function that was called.
 */
#include "csrc/lfr.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "csrc/log.h"

namespace trelvo {

int32_t GetOutputDim(const char *caller, int32_t input_dim, int32_t window_size) {
  // The product of two int32 values always fits in int64, so it can be compared with the int32
  // limit before narrowing.
  const int64_t dim = static_cast<int64_t>(input_dim) * window_size;
  if (dim > std::numeric_limits<int32_t>::max()) {
    TRELVO_FATAL("%s: output dimension %d * %d exceeds int32 capacity", caller, input_dim,
                 window_size);
  }
  return static_cast<int32_t>(dim);
}

size_t GetOutputSize(const char *caller, size_t frames, size_t dim) {
  // The test rejects 2^40 frames of dimension 2^30 against this cap of 2^62 - 1 values.
  constexpr size_t kMaxValues = (size_t{1} << 62) - 1;
  // Dividing the cap, rather than multiplying frames by dim, keeps the check itself from wrapping;
  // dim 0 skips the check and gives a size of 0.
  if (dim != 0 && frames > kMaxValues / dim) {
    TRELVO_FATAL("%s: output with %zu frames and dimension %zu exceeds vector capacity", caller,
                 frames, dim);
  }
  return frames * dim;
}

void CheckLfrWindow(const char *caller, int32_t input_dim, int32_t window_size,
                    int32_t window_shift) {
  if (input_dim <= 0) {
    TRELVO_FATAL_IN(caller, "%s: input_dim must be positive. Given: %d", caller, input_dim);
  }
  if (window_size <= 0) {
    TRELVO_FATAL_IN(caller, "%s: window_size must be positive. Given: %d", caller, window_size);
  }
  if (window_shift <= 0) {
    TRELVO_FATAL_IN(caller, "%s: window_shift must be positive. Given: %d", caller, window_shift);
  }
}

int32_t LfrNumFrames(int32_t num_frames, int32_t window_shift) {
  // This is ceiling division, one output frame per start 0, shift, 2 * shift, and so on; 98 frames
  // with shift 6 give 97 / 6 + 1 = 17.
  return num_frames > 0 ? (num_frames - 1) / window_shift + 1 : 0;
}

void StackLfr(const float *input, int32_t num_frames, int32_t input_dim, int32_t window_size,
              int32_t window_shift, float *out) {
  const int32_t out_frames = LfrNumFrames(num_frames, window_shift);
  // A window of 7 takes 3 frames before its centre and 3 after; an even window of 4 takes 1 before
  // and 2 after.
  const int32_t left = (window_size - 1) / 2;
  for (int32_t i = 0; i < out_frames; ++i) {
    for (int32_t j = 0; j < window_size; ++j) {
      const int64_t src =
          std::clamp<int64_t>(static_cast<int64_t>(i) * window_shift + j - left, 0, num_frames - 1);
      std::memcpy(out, input + src * input_dim, sizeof(float) * input_dim);
      out += input_dim;
    }
  }
}

namespace {

// The number of input frames, after checking the arguments of the stacking functions;
// fatal messages name `caller`.
int32_t CheckLfrArguments(const char *caller, const std::vector<float> &input, int32_t input_dim,
                          int32_t window_size, int32_t window_shift) {
  CheckLfrWindow(caller, input_dim, window_size, window_shift);
  // input_dim has just been checked as positive, so the modulo is defined.
  if (input.size() % input_dim != 0) {
    TRELVO_FATAL_IN(caller, "%s: input size %zu is not divisible by input_dim %d", caller,
                    input.size(), input_dim);
  }
  const size_t num_frames = input.size() / input_dim;
  if (num_frames > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    TRELVO_FATAL_IN(caller, "%s: input frame count %zu exceeds int32 capacity", caller, num_frames);
  }
  return static_cast<int32_t>(num_frames);
}

}  // namespace

std::vector<float> ApplyLfr(const std::vector<float> &input, int32_t input_dim, int32_t window_size,
                            int32_t window_shift) {
  const int32_t t = CheckLfrArguments("ApplyLfr", input, input_dim, window_size, window_shift);
  // Empty input returns here, before any output size is computed.
  if (t == 0) return {};
  const int32_t out_dim = GetOutputDim("ApplyLfr", input_dim, window_size);
  std::vector<float> out(GetOutputSize("ApplyLfr", LfrNumFrames(t, window_shift), out_dim));
  StackLfr(input.data(), t, input_dim, window_size, window_shift, out.data());
  return out;
}

std::vector<float> ApplyLfrWithoutPadding(const std::vector<float> &input, int32_t input_dim,
                                          int32_t window_size, int32_t window_shift) {
  const char *caller = "ApplyLfrWithoutPadding";
  const int32_t t = CheckLfrArguments(caller, input, input_dim, window_size, window_shift);
  // Fewer frames than one window give no output; for example 6 frames with a window of 7.
  if (t < window_size) return {};
  const int32_t out_dim = GetOutputDim(caller, input_dim, window_size);
  // For example 13 frames, window 7 and shift 6 give (13 - 7) / 6 + 1 = 2.
  const int32_t out_frames = (t - window_size) / window_shift + 1;
  std::vector<float> out(GetOutputSize(caller, out_frames, out_dim));
  // Consecutive input frames are contiguous: a stacked frame is one block of input.
  for (int32_t i = 0; i < out_frames; ++i) {
    // The last window ends at (out_frames - 1) * shift + window_size, which is at most t, so every
    // copy stays inside the input.
    const float *src = input.data() + static_cast<size_t>(i) * window_shift * input_dim;
    std::memcpy(out.data() + static_cast<size_t>(i) * out_dim, src, sizeof(float) * out_dim);
  }
  return out;
}

}  // namespace trelvo
