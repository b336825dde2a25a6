// Short-time Fourier transform of a whole signal with optional centre padding, and the
// STFT-based log-mel computer that keeps raw samples and computes frames on demand. Only
// the diarization program's feature extractor uses them.
#ifndef VORN_NATIVE_FBANK_CSRC_STFT_H_
#define VORN_NATIVE_FBANK_CSRC_STFT_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "vorn-native-fbank/csrc/mel-computations.h"
#include "vorn-native-fbank/csrc/rfft.h"

namespace vornfbank {

struct StftOptions {
  int32_t fft_size = 512;             // samples per transform; fft_size/2 + 1 bins
  int32_t hop_size = 160;             // samples between successive frame starts
  int32_t window_length = 400;        // length of a window made from window_type
  std::string window_type;            // window name for GetWindow; empty: none
  bool center = true;                 // pad the signal at both ends before framing
  std::string pad_mode = "constant";  // "constant", "reflect" or "replicate"
  bool normalized = false;            // scale the spectrum by 1/sqrt(fft_size)
  std::vector<float> window;          // explicit window of fft_size values; wins over window_type
};

struct StftOutput {
  std::vector<float> real;  // (frame t, bin k) at t * (fft_size/2 + 1) + k
  std::vector<float> imag;
  int32_t num_frames = 0;
};

class Stft {
 public:
  // Throws std::invalid_argument "fft_size must be > 0" or "hop_size must be > 0".
  explicit Stft(const StftOptions &opts);

  StftOutput Compute(const float *x, int32_t n);

  // x padded with fft_size/2 values on the left and the rest on the right, per pad_mode.
  std::vector<float> Pad(const float *x, int32_t n) const;

 private:
  StftOptions opts_;
  std::vector<float> window_;
  std::unique_ptr<Rfft> rfft_;
};

struct StftFeatureOptions {
  float samp_freq = 16000;
  float frame_shift_ms = 10;
  float frame_length_ms = 25;
  int32_t num_bins = 80;
  float low_freq = 20;
  float high_freq = 0;
  float preemph_coeff = 0.97f;
  int32_t stft_mode = 1;  // kept, no further effect
};

class StftFeatureComputer {
 public:
  // Throws std::invalid_argument "n must be > 0" for a window below one sample,
  // "window length must be > 1" for a one-sample window and "frame shift must be > 0"
  // for a shift below one sample.
  explicit StftFeatureComputer(const StftFeatureOptions &opts);

  void AcceptWaveform(float sampling_rate, const float *samples, int32_t n);
  void InputFinished() { input_finished_ = true; }
  bool IsInputFinished() const { return input_finished_; }

  // Samples received / hop.
  int32_t NumFramesReady() const;
  int32_t Dim() const { return opts_.num_bins; }
  int32_t Hop() const { return hop_; }

  // n x num_bins log-mel values of frames frame_index ... frame_index + n - 1, framed
  // within this request's own samples.
  std::vector<float> GetFrames(int32_t frame_index, int32_t n);

 private:
  StftFeatureOptions opts_;
  int32_t hop_;
  int32_t fft_size_;
  int64_t samples_received_ = 0;
  int64_t first_retained_sample_ = 0;
  bool input_finished_ = false;
  std::deque<float> samples_;
  std::unique_ptr<Stft> stft_;
  MelBanks mel_banks_;
};

}  // namespace vornfbank

#endif  // VORN_NATIVE_FBANK_CSRC_STFT_H_
