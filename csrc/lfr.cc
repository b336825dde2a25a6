#include "csrc/lfr.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "csrc/log.h"

namespace trelvo {

int32_t GetOutputDim(const char *caller, int32_t input_dim, int32_t window_size) {
  const int64_t dim = static_cast<int64_t>(input_dim) * window_size;
  if (dim > std::numeric_limits<int32_t>::max()) {
    TRELVO_FATAL("%s: output dimension %d * %d exceeds int32 capacity", caller, input_dim,
                 window_size);
  }
  return static_cast<int32_t>(dim);
}

size_t GetOutputSize(const char *caller, size_t frames, size_t dim) {
  constexpr size_t kMaxValues = (size_t{1} << 62) - 1;
  if (dim != 0 && frames > kMaxValues / dim) {
    TRELVO_FATAL("%s: output with %zu frames and dimension %zu exceeds vector capacity", caller,
                 frames, dim);
  }
  return frames * dim;
}

void CheckLfrArguments(int32_t input_dim, int32_t window_size, int32_t window_shift) {
  if (input_dim <= 0) TRELVO_FATAL("ApplyLfr: input_dim must be positive. Given: %d", input_dim);
  if (window_size <= 0) {
    TRELVO_FATAL("ApplyLfr: window_size must be positive. Given: %d", window_size);
  }
  if (window_shift <= 0) {
    TRELVO_FATAL("ApplyLfr: window_shift must be positive. Given: %d", window_shift);
  }
}

int32_t LfrNumFrames(int32_t num_frames, int32_t window_shift) {
  return num_frames > 0 ? (num_frames - 1) / window_shift + 1 : 0;
}

void StackLfr(const float *input, int32_t num_frames, int32_t input_dim, int32_t window_size,
              int32_t window_shift, float *out) {
  const int32_t out_frames = LfrNumFrames(num_frames, window_shift);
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

std::vector<float> ApplyLfr(const std::vector<float> &input, int32_t input_dim, int32_t window_size,
                            int32_t window_shift) {
  CheckLfrArguments(input_dim, window_size, window_shift);
  if (input.size() % input_dim != 0) {
    TRELVO_FATAL("ApplyLfr: input size %zu is not divisible by input_dim %d", input.size(),
                 input_dim);
  }
  if (input.empty()) return {};
  const size_t num_frames = input.size() / input_dim;
  if (num_frames > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    TRELVO_FATAL("ApplyLfr: input frame count %zu exceeds int32 capacity", num_frames);
  }
  const int32_t t = static_cast<int32_t>(num_frames);
  const int32_t out_dim = GetOutputDim("ApplyLfr", input_dim, window_size);
  std::vector<float> out(GetOutputSize("ApplyLfr", LfrNumFrames(t, window_shift), out_dim));
  StackLfr(input.data(), t, input_dim, window_size, window_shift, out.data());
  return out;
}

}  // namespace trelvo
