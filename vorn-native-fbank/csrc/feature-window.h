// Frame extraction: cuts samples into overlapping frames, conditions each frame (dither,
// DC removal, raw log energy, pre-emphasis, window) and counts and places frames. Used by
// every frame-based feature of the library and by the online feature wrapper.
#ifndef VORN_NATIVE_FBANK_CSRC_FEATURE_WINDOW_H_
#define VORN_NATIVE_FBANK_CSRC_FEATURE_WINDOW_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vornfbank {

struct FrameExtractionOptions {
  float samp_freq = 16000;            // sampling rate of the samples, Hz
  float frame_shift_ms = 10;          // distance between frame starts, milliseconds
  float frame_length_ms = 25;         // frame length, milliseconds
  float dither = 0.00003f;            // scale of the Gaussian dither; 0 switches it off
  float preemph_coeff = 0.97f;        // pre-emphasis coefficient in [0, 1]; 0 switches it off
  bool remove_dc_offset = true;       // subtract each frame's mean
  std::string window_type = "povey";  // see GetWindow
  bool round_to_power_of_two = true;  // FFT frame length: the next power of two
  float blackman_coeff = 0.42f;       // the constant of the "blackman" window
  // true: frames lie wholly inside the signal; false: frames are centred on multiples of
  // the shift and the signal is reflected at both ends.
  bool snip_edges = true;

  // Shift and length in samples, computed in float as (samp_freq * 0.001) * ms.
  int32_t WindowShift() const;
  int32_t WindowSize() const;
  // WindowSize(), rounded up to a power of two when round_to_power_of_two is set.
  int32_t PaddedWindowSize() const;
};

// Smallest power of two >= n; throws std::invalid_argument "n must be > 0" for n <= 0.
int32_t RoundUpToNearestPowerOfTwo(int32_t n);

// The window named `window_type` ("hanning", "hann", "sine", "hamming", "povey",
// "rectangular", "blackman") of `frame_length` samples.
std::vector<float> GetWindow(const std::string &window_type, int32_t frame_length,
                             float blackman_coeff);

// Multiplies the first window.size() entries of `frame` by the window.
void ApplyWindowInPlace(const std::vector<float> &window, float *frame);

// Number of frames that `num_samples` samples give; `flush` says no more samples come.
int32_t NumFrames(int64_t num_samples, const FrameExtractionOptions &opts, bool flush = true);

// Absolute index of the first sample of `frame` (negative possible without snip_edges).
int64_t FirstSampleOfFrame(int32_t frame, const FrameExtractionOptions &opts);

// Copies frame `f` out of `wave` (whose first sample has the absolute index
// `sample_offset`) into `window_out` (PaddedWindowSize() floats, tail zero) and conditions
// it. When `log_energy_pre_window` is not null it receives the raw log energy.
void ExtractWindow(int64_t sample_offset, const std::vector<float> &wave, int32_t f,
                   const FrameExtractionOptions &opts, const std::vector<float> &window,
                   std::vector<float> *window_out, float *log_energy_pre_window = nullptr);

// The same over `wave_size` samples at `wave`.
void ExtractWindow(int64_t sample_offset, const float *wave, int64_t wave_size, int32_t f,
                   const FrameExtractionOptions &opts, const std::vector<float> &window,
                   std::vector<float> *window_out, float *log_energy_pre_window = nullptr);

// Conditions the first WindowSize() samples of `frame` in place.
void ProcessWindow(const FrameExtractionOptions &opts, const std::vector<float> &window,
                   float *frame, float *log_energy_pre_window);

}  // namespace vornfbank

#endif  // VORN_NATIVE_FBANK_CSRC_FEATURE_WINDOW_H_
