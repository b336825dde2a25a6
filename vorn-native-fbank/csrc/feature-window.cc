/*
 * Implements frame extraction. Option sizes come from milliseconds in float; NumFrames and
 * FirstSampleOfFrame place frames with or without snip_edges. ExtractWindow copies one frame into
 * a zero-padded vector, reflecting past buffer ends, then ProcessWindow conditions it in a fixed
 * order: dither, DC removal, raw log energy, pre-emphasis, window. Dither draws from the shared
 * 15-bit generator, so the order in which frames are extracted decides each frame's noise.
 */
#include "vorn-native-fbank/csrc/feature-window.h"

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "csrc/log.h"
#include "vorn-native-fbank/csrc/feature-computer-common.h"
#include "vorn-native-fbank/csrc/rand.h"

namespace vornfbank {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Samples in `ms` milliseconds, in float arithmetic: a 10 ms shift at 16 kHz is 160
// samples here, where widening to double first would give 159.
int32_t MsToSamples(float samp_freq, float ms) {
  const float per_ms = samp_freq * 0.001f;
  const float samples = per_ms * ms;
  return static_cast<int32_t>(samples);
}

// Box-Muller in cosine form: r1 + 1 is at least 1, so u1 is positive and its log finite; each
// sample takes two fresh draws after the one discarded per frame.
void Dither(float dither, int32_t n, float *x) {
  RandInt15();  // one value drawn and discarded per frame
  for (int32_t i = 0; i < n; ++i) {
    const int32_t r1 = RandInt15();
    const int32_t r2 = RandInt15();
    const float u1 = static_cast<float>((r1 + 1.0) / 32769.0);
    const float u2 = static_cast<float>((r2 + 1.0) / 32769.0);
    const float angle = static_cast<float>(u2 * kTwoPi);
    const float g = std::cos(angle) * std::sqrt(-2.0f * std::log(u1));
    x[i] = g * dither + x[i];
  }
}

// The element-wise steps below use Eigen's vectorised arrays: each element still gets
// exactly the operations of the scalar formula, so the results are the same.
using FloatArrayMap = Eigen::Map<Eigen::ArrayXf>;

void RemoveDcOffset(int32_t n, float *x) {
  float sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += x[i];  // in index order
  const float mean = sum / static_cast<float>(n);
  FloatArrayMap(x, n) -= mean;
}

void PreEmphasize(float coeff, int32_t n, float *x) {
  if (!(coeff >= 0.0f && coeff <= 1.0f)) {
    throw std::invalid_argument("preemph_coeff must be in [0, 1]");
  }
  // Runs downwards so that x[i - 1] is still unmodified when x[i] uses it; the first sample has no
  // predecessor and is scaled by (1 - coeff).
  for (int32_t i = n - 1; i > 0; --i) x[i] -= coeff * x[i - 1];
  x[0] -= coeff * x[0];
}

// Folds an index into [0, size) by reflection at both ends: -1 reads 0, size reads
// size - 1.
int64_t Reflect(int64_t j, int64_t size) {
  // Loops because an index may lie more than one length outside; with size 1000, -120 folds to 119
  // and 1001 to 998.
  while (j < 0 || j >= size) {
    if (j < 0) {
      j = -j - 1;
    } else {
      j = 2 * size - 1 - j;
    }
  }
  return j;
}

}  // namespace

int32_t FrameExtractionOptions::WindowShift() const {
  return MsToSamples(samp_freq, frame_shift_ms);
}

int32_t FrameExtractionOptions::WindowSize() const {
  return MsToSamples(samp_freq, frame_length_ms);
}

int32_t FrameExtractionOptions::PaddedWindowSize() const {
  return round_to_power_of_two ? RoundUpToNearestPowerOfTwo(WindowSize()) : WindowSize();
}

int32_t RoundUpToNearestPowerOfTwo(int32_t n) {
  if (n <= 0) throw std::invalid_argument("n must be > 0");
  // Subtracting 1 keeps exact powers unchanged; the shifts copy the highest set bit into every
  // lower bit, so 400 becomes 399, then 511, and adding 1 gives 512.
  uint32_t v = static_cast<uint32_t>(n) - 1;
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  return static_cast<int32_t>(v + 1);
}

std::vector<float> GetWindow(const std::string &window_type, int32_t frame_length,
                             float blackman_coeff) {
  if (frame_length <= 0) throw std::invalid_argument("frame_length must be > 0");
  std::vector<float> window(frame_length);
  // "hann" divides the period by N and is periodic; every other name divides by N - 1, giving a
  // symmetric window.
  const double a = (window_type == "hann") ? kTwoPi / frame_length : kTwoPi / (frame_length - 1);
  for (int32_t i = 0; i < frame_length; ++i) {
    double w;
    if (window_type == "hanning" || window_type == "hann") {
      w = 0.5 - 0.5 * std::cos(a * i);
    } else if (window_type == "sine") {
      w = std::sin(i * a / 2);
    } else if (window_type == "hamming") {
      w = 0.54 - 0.46 * std::cos(a * i);
    } else if (window_type == "povey") {
      w = std::pow(0.5 - 0.5 * std::cos(a * i), 0.85);
    } else if (window_type == "rectangular") {
      w = 1.0;
    } else if (window_type == "blackman") {
      w = blackman_coeff - 0.5 * std::cos(a * i) + (0.5 - blackman_coeff) * std::cos(2 * a * i);
    } else {
      // Names are tested per sample, but frame_length is at least 1, so an unknown name throws on
      // the first sample.
      TRELVO_LOGE("Invalid window type '%s'", window_type.c_str());
      throw std::invalid_argument("invalid window type: " + window_type);
    }
    window[i] = static_cast<float>(w);
  }
  return window;
}

void ApplyWindowInPlace(const std::vector<float> &window, float *frame) {
  const Eigen::Index n = static_cast<Eigen::Index>(window.size());
  // Entries past the window's length, such as the zero padding, are not touched.
  FloatArrayMap(frame, n) *= Eigen::Map<const Eigen::ArrayXf>(window.data(), n);
}

int64_t FirstSampleOfFrame(int32_t frame, const FrameExtractionOptions &opts) {
  const int64_t shift = opts.WindowShift();
  const int64_t length = opts.WindowSize();
  if (opts.snip_edges) return frame * shift;
  // Centres frame f on f * shift + shift / 2; at 16 kHz, 10 ms and 25 ms, frame 0 starts at 80 -
  // 200 = -120.
  return frame * shift + shift / 2 - length / 2;
}

int32_t NumFrames(int64_t num_samples, const FrameExtractionOptions &opts, bool flush) {
  const int64_t shift = opts.WindowShift();
  const int64_t length = opts.WindowSize();
  if (opts.snip_edges) {
    if (num_samples < length) return 0;
    return static_cast<int32_t>(1 + (num_samples - length) / shift);
  }
  // Rounds num_samples / shift to nearest: (16000 + 80) / 160 gives 100.
  int64_t n = (num_samples + shift / 2) / shift;
  if (flush) return static_cast<int32_t>(n);
  // Withhold the frames whose last sample lies beyond the data received so far.
  int64_t end = (n - 1) * shift - length / 2 + shift / 2 + length;
  while (n > 0 && end > num_samples) {
    --n;
    end -= shift;
  }
  return static_cast<int32_t>(n);
}

void ExtractWindow(int64_t sample_offset, const std::vector<float> &wave, int32_t f,
                   const FrameExtractionOptions &opts, const std::vector<float> &window,
                   std::vector<float> *window_out, float *log_energy_pre_window) {
  ExtractWindow(sample_offset, wave.data(), static_cast<int64_t>(wave.size()), f, opts, window,
                window_out, log_energy_pre_window);
}

void ExtractWindow(int64_t sample_offset, const float *wave, int64_t size, int32_t f,
                   const FrameExtractionOptions &opts, const std::vector<float> &window,
                   std::vector<float> *window_out, float *log_energy_pre_window) {
  if (sample_offset < 0 || size <= 0) {
    throw std::invalid_argument("sample_offset must be >= 0 and wave must not be empty");
  }
  const int32_t padded = opts.PaddedWindowSize();
  const int32_t length = opts.WindowSize();
  const int64_t num_samples = sample_offset + size;
  const int64_t start = FirstSampleOfFrame(f, opts);
  // Without snip_edges a frame may start before sample_offset only when the buffer begins at
  // sample 0, where reflection about the signal start is possible.
  if (opts.snip_edges) {
    if (start < sample_offset || start + length > num_samples) {
      throw std::invalid_argument("frame does not fit inside the waveform");
    }
  } else if (sample_offset != 0 && start < sample_offset) {
    throw std::invalid_argument("bad sample_offset for this frame");
  }
  // New elements are zero-filled; when the size already matches, nothing beyond WindowSize() is
  // rewritten here.
  if (static_cast<int32_t>(window_out->size()) != padded) window_out->resize(padded, 0.0f);
  float *frame = window_out->data();
  const int64_t s0 = start - sample_offset;
  // Frames wholly inside the buffer are copied in one block; others are read sample by sample
  // through Reflect, which folds at the buffer's own ends.
  if (s0 >= 0 && s0 + length <= size) {
    std::memcpy(frame, wave + s0, sizeof(float) * length);
  } else {
    for (int32_t k = 0; k < length; ++k) frame[k] = wave[Reflect(s0 + k, size)];
  }
  ProcessWindow(opts, window, frame, log_energy_pre_window);
}

void ProcessWindow(const FrameExtractionOptions &opts, const std::vector<float> &window,
                   float *frame, float *log_energy_pre_window) {
  const int32_t length = opts.WindowSize();
  if (opts.dither != 0.0f) Dither(opts.dither, length, frame);
  if (opts.remove_dc_offset) RemoveDcOffset(length, frame);
  // Taken after dither and DC removal but before pre-emphasis and window.
  if (log_energy_pre_window != nullptr) *log_energy_pre_window = LogEnergy(frame, length);
  if (opts.preemph_coeff != 0.0f) PreEmphasize(opts.preemph_coeff, length, frame);
  ApplyWindowInPlace(window, frame);
}

}  // namespace vornfbank
