// Low-frame-rate stacking: output frame i concatenates window_size input frames around
// i * window_shift (the first and last frames repeat at the edges). Used by the
// Paraformer and SenseVoice recognizers; FunASR-nano stacks without repeating edges.
#ifndef TRELVO_CSRC_LFR_H_
#define TRELVO_CSRC_LFR_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace trelvo {

// Fatal (naming `caller`) unless input_dim, window_size and window_shift are all positive.
void CheckLfrWindow(const char *caller, int32_t input_dim, int32_t window_size,
                    int32_t window_shift);

// Stacked frames of num_frames >= 0 input frames: (num_frames - 1) / window_shift + 1, or 0.
int32_t LfrNumFrames(int32_t num_frames, int32_t window_shift);

// Writes the LfrNumFrames x (window_size * input_dim) values that ApplyLfr gives for the
// num_frames x input_dim values of `input` to `out`. The arguments are checked by the
// caller.
void StackLfr(const float *input, int32_t num_frames, int32_t input_dim, int32_t window_size,
              int32_t window_shift, float *out);

// input holds T x input_dim values; the result T_out x (window_size * input_dim) with
// T_out = (T - 1) / window_shift + 1. Bad arguments and oversize results are fatal.
std::vector<float> ApplyLfr(const std::vector<float> &input, int32_t input_dim, int32_t window_size,
                            int32_t window_shift);

// Stacking without padding: output frame i concatenates input frames i * window_shift to
// i * window_shift + window_size - 1; T_out = (T - window_size) / window_shift + 1 when
// T >= window_size, else no frame. Bad arguments and oversize results are fatal.
std::vector<float> ApplyLfrWithoutPadding(const std::vector<float> &input, int32_t input_dim,
                                          int32_t window_size, int32_t window_shift);

// input_dim * window_size; fatal (naming `caller`) when it exceeds int32.
int32_t GetOutputDim(const char *caller, int32_t input_dim, int32_t window_size);

// frames * dim; fatal (naming `caller`) above 2^62 - 1 values.
size_t GetOutputSize(const char *caller, size_t frames, size_t dim);

}  // namespace trelvo

#endif  // TRELVO_CSRC_LFR_H_
