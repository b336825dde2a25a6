// Low-frame-rate stacking: output frame i concatenates window_size input frames around
// i * window_shift (the first and last frames repeat at the edges). Used by the
// Paraformer and SenseVoice recognizers.
#ifndef TRELVO_CSRC_LFR_H_
#define TRELVO_CSRC_LFR_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace trelvo {

// Fatal unless input_dim, window_size and window_shift are all positive.
void CheckLfrArguments(int32_t input_dim, int32_t window_size, int32_t window_shift);

// Stacked frames of num_frames >= 0 input frames: (num_frames - 1) / window_shift + 1, or 0.
int32_t LfrNumFrames(int32_t num_frames, int32_t window_shift);

// Writes the LfrNumFrames x (window_size * input_dim) stacked values of the num_frames x
// input_dim values of `input` to `out`. The arguments are checked by the caller.
void StackLfr(const float *input, int32_t num_frames, int32_t input_dim, int32_t window_size,
              int32_t window_shift, float *out);

// input holds T x input_dim values; the result T_out x (window_size * input_dim) with
// T_out = (T - 1) / window_shift + 1. Bad arguments and oversize results are fatal.
std::vector<float> ApplyLfr(const std::vector<float> &input, int32_t input_dim, int32_t window_size,
                            int32_t window_shift);

// input_dim * window_size; fatal (naming `caller`) when it exceeds int32.
int32_t GetOutputDim(const char *caller, int32_t input_dim, int32_t window_size);

// frames * dim; fatal (naming `caller`) above 2^62 - 1 values.
size_t GetOutputSize(const char *caller, size_t frames, size_t dim);

}  // namespace trelvo

#endif  // TRELVO_CSRC_LFR_H_
