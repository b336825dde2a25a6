/*
 * Band-limited resampling with a Hann-windowed sinc filter. LinearResample converts between two
 * integer rates. Output times repeat their position relative to input samples every out/gcd
 * outputs, so one filter per phase is built once in the constructor. Resample then streams: it
 * keeps the sample offsets and the last input samples between calls, emits only outputs whose
 * filter lies within the input received so far, and on flush zero-pads the end and resets.
 * ArbitraryResample builds one filter per requested time over an input of fixed length and applies
 * them row by row.
 */
#include "vorn-native-fbank/csrc/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace vornfbank {
namespace {

constexpr double kPi = 3.141592653589793;

// Most filter weights a LinearResample table may hold (256 MiB of floats). Rates whose
// greatest common divisor is tiny (a header rate of 192001 Hz, say) need many filters;
// far beyond this the table would exhaust memory.
constexpr int64_t kMaxTableWeights = int64_t{1} << 26;

int32_t Gcd(int32_t a, int32_t b) {
  while (b != 0) {
    const int32_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Windowed sinc at time difference t (seconds), divided by the input rate.
float FilterFunc(float t, float cutoff, int32_t num_zeros, float samp_rate_in) {
  const double td = t;
  float window;
  // The raised-cosine window spans ±num_zeros / (2·cutoff) seconds. With 6 zeros and a 7920 Hz
  // cutoff that is about ±0.38 ms, and the window is zero outside.
  if (std::fabs(td) < num_zeros / (2.0 * cutoff)) {
    window = static_cast<float>(0.5 * (1 + std::cos(2 * kPi * cutoff / num_zeros * td)));
  } else {
    window = 0.0f;
  }
  float filter;
  if (t != 0.0f) {
    filter = static_cast<float>(std::sin(2 * kPi * cutoff * td) / (kPi * td));
  } else {
    // This is the limit of sin(2π·cutoff·t) / (πt) as t -> 0.
    filter = 2.0f * cutoff;
  }
  return window * filter / samp_rate_in;
}

}  // namespace

LinearResample::LinearResample(int32_t samp_rate_in_hz, int32_t samp_rate_out_hz,
                               float filter_cutoff_hz, int32_t num_zeros)
    : samp_rate_in_(samp_rate_in_hz),
      samp_rate_out_(samp_rate_out_hz),
      filter_cutoff_(filter_cutoff_hz),
      num_zeros_(num_zeros) {
  // The cutoff must be positive and at most half of each rate. A NaN cutoff fails the !(> 0) test.
  if (samp_rate_in_hz <= 0 || samp_rate_out_hz <= 0 || !(filter_cutoff_hz > 0.0f) ||
      samp_rate_in_hz < 2 * filter_cutoff_hz || 2 * filter_cutoff_hz > samp_rate_out_hz ||
      num_zeros <= 0) {
    throw std::invalid_argument("LinearResample: invalid arguments");
  }
  // For 44100 -> 16000, g = 100. Every 160 outputs span exactly 441 inputs, so output s uses
  // filter s % 160, shifted by (s / 160) · 441 input samples.
  const int32_t g = Gcd(samp_rate_in_, samp_rate_out_);
  input_samples_in_unit_ = samp_rate_in_ / g;
  output_samples_in_unit_ = samp_rate_out_ / g;
  window_width_ = num_zeros_ / (2.0 * filter_cutoff_);
  // Each filter spans about 2 * window_width_ * samp_rate_in_ + 1 input samples.
  const double weights_per_output = 2.0 * window_width_ * samp_rate_in_ + 2.0;
  // This check runs before any table is allocated, so oversized rate pairs fail fast instead of
  // exhausting memory.
  if (output_samples_in_unit_ * weights_per_output > static_cast<double>(kMaxTableWeights)) {
    throw std::invalid_argument("LinearResample: the filter table for these rates is too large");
  }

  first_index_.resize(output_samples_in_unit_);
  weights_.resize(output_samples_in_unit_);
  for (int32_t i = 0; i < output_samples_in_unit_; ++i) {
    const double output_t = i / static_cast<double>(samp_rate_out_);
    const double min_t = output_t - window_width_;
    const double max_t = output_t + window_width_;
    // For phase 0, min_t is negative, so first_index_ can be negative. In Resample such indices
    // fall before the current input and are read from the remainder.
    const int32_t min_input_index = static_cast<int32_t>(std::ceil(min_t * samp_rate_in_));
    const int32_t max_input_index = static_cast<int32_t>(std::floor(max_t * samp_rate_in_));
    const int32_t num_indices = max_input_index - min_input_index + 1;
    first_index_[i] = min_input_index;
    weights_[i].resize(num_indices);
    for (int32_t j = 0; j < num_indices; ++j) {
      const int32_t input_index = min_input_index + j;
      const float delta_t =
          static_cast<float>(input_index / static_cast<double>(samp_rate_in_) - output_t);
      weights_[i][j] =
          FilterFunc(delta_t, filter_cutoff_, num_zeros_, static_cast<float>(samp_rate_in_));
    }
  }
  Reset();
}

void LinearResample::Reset() {
  input_sample_offset_ = 0;
  output_sample_offset_ = 0;
  input_remainder_.clear();
}

int64_t LinearResample::NumOutputSamples(int64_t input_num_samp, bool flush) const {
  // The least common multiple in 64 bits: in 32 bits it overflows for rates such as
  // 192001 and 16000.
  const int64_t tick_freq = static_cast<int64_t>(input_samples_in_unit_) * samp_rate_out_;
  // tick_freq is the least common multiple of the two rates, so both sample periods are whole tick
  // counts. For 44100 -> 16000 it is 7056000, giving 160 ticks per input sample and 441 per output
  // sample.
  const int64_t ticks_per_input_period = tick_freq / samp_rate_in_;
  int64_t interval_length_in_ticks = input_num_samp * ticks_per_input_period;
  if (!flush) {
    const float window_width_ticks =
        std::floor(static_cast<float>(window_width_) * static_cast<float>(tick_freq));
    // Without flush, the window width is taken off the end. Only outputs whose whole filter lies
    // inside the input received so far are counted, and the rest wait for later input.
    interval_length_in_ticks -= static_cast<int64_t>(window_width_ticks);
  }
  // Empty input, or input shorter than the window without flush, yields no output.
  if (interval_length_in_ticks <= 0) return 0;
  const int64_t ticks_per_output_period = tick_freq / samp_rate_out_;
  // ceil(interval / ticks per output period)
  return (interval_length_in_ticks + ticks_per_output_period - 1) / ticks_per_output_period;
}

void LinearResample::Resample(const float *input, int32_t n, bool flush,
                              std::vector<float> *output) {
  const int64_t tot_input_samp = input_sample_offset_ + n;
  const int64_t tot_output_samp = NumOutputSamples(tot_input_samp, flush);
  if (tot_output_samp < output_sample_offset_) {
    throw std::runtime_error("LinearResample: output sample offset is past the end of the output");
  }
  const int64_t num_out = tot_output_samp - output_sample_offset_;
  // Check before writing anything so that a failure leaves the state as it was.
  if (!flush && num_out > 0) {
    // Only the last output needs checking, since it reaches furthest into the input.
    const int64_t s = tot_output_samp - 1;
    const int32_t r = static_cast<int32_t>(s % output_samples_in_unit_);
    const int64_t first = first_index_[r] + (s / output_samples_in_unit_) * input_samples_in_unit_ -
                          input_sample_offset_;
    if (first + static_cast<int64_t>(weights_[r].size()) > n) {
      throw std::runtime_error("LinearResample: attempting to read past the end of input");
    }
  }
  output->resize(num_out);
  const int32_t remainder_size = static_cast<int32_t>(input_remainder_.size());
  for (int64_t s = output_sample_offset_; s < tot_output_samp; ++s) {
    const int64_t unit = s / output_samples_in_unit_;
    const int32_t r = static_cast<int32_t>(s % output_samples_in_unit_);
    // first is relative to this call's input. Negative positions mean samples from earlier calls.
    const int32_t first = static_cast<int32_t>(first_index_[r] + unit * input_samples_in_unit_ -
                                               input_sample_offset_);
    const std::vector<float> &w = weights_[r];
    const int32_t num_w = static_cast<int32_t>(w.size());
    float value = 0;
    // This fast path applies when the whole filter lies inside this call's input.
    if (first >= 0 && first + num_w <= n) {
      const float *x = input + first;
      for (int32_t j = 0; j < num_w; ++j) value += w[j] * x[j];
    } else {
      for (int32_t j = 0; j < num_w; ++j) {
        const int32_t k = first + j;
        if (k < 0) {
          // Positions before the stored remainder count as zero. Positions at or past n count as
          // zero too, which only happens on flush and zero-pads the end of the stream.
          if (remainder_size + k >= 0) value += w[j] * input_remainder_[remainder_size + k];
        } else if (k < n) {
          value += w[j] * input[k];
        }
      }
    }
    (*output)[s - output_sample_offset_] = value;
  }
  if (flush) {
    // After a flush the next call starts a new stream at offset 0 with an empty remainder.
    Reset();
  } else {
    SetRemainder(input, n);
    input_sample_offset_ = tot_input_samp;
    output_sample_offset_ = tot_output_samp;
  }
}

// Keeps the last R input samples (zeros before the start of the stream).
void LinearResample::SetRemainder(const float *input, int32_t n) {
  const int32_t r = static_cast<int32_t>(
      std::ceil(num_zeros_ * static_cast<double>(samp_rate_in_) / filter_cutoff_));
  std::vector<float> old;
  old.swap(input_remainder_);
  input_remainder_.assign(r, 0.0f);
  const int32_t old_size = static_cast<int32_t>(old.size());
  for (int32_t i = -r; i < 0; ++i) {
    const int32_t input_index = n + i;
    float v = 0;
    if (input_index >= 0) {
      v = input[input_index];
    } else if (old_size + input_index >= 0) {
      v = old[old_size + input_index];
    }
    input_remainder_[i + r] = v;
  }
}

void LinearResample::Resample(const float *input, int32_t n, std::vector<float> *output) {
  // The input is copied only when it lies in the output's own storage, which resizing
  // the output could move; otherwise the samples are read where they are.
  const float *begin = output->data();
  const float *end = begin + output->capacity();
  const std::less<const float *> before;
  // The overlap test uses capacity rather than size, because any byte of the reserved block may be
  // reused after resizing. std::less gives a total order even for unrelated pointers.
  if (n > 0 && before(input, end) && before(begin, input + n)) {
    const std::vector<float> copy(input, input + n);
    Resample(copy.data(), n, true, output);
    return;
  }
  Resample(input, n, true, output);
}

ArbitraryResample::ArbitraryResample(int32_t num_samples_in, float samp_rate_hz,
                                     float filter_cutoff_hz,
                                     const std::vector<float> &sample_points_secs,
                                     int32_t num_zeros)
    : num_samples_in_(num_samples_in),
      samp_rate_in_(samp_rate_hz),
      filter_cutoff_(filter_cutoff_hz),
      num_zeros_(num_zeros) {
  if (num_samples_in <= 0 || !(samp_rate_hz > 0.0f) || !(filter_cutoff_hz > 0.0f) ||
      samp_rate_hz < 2.0 * filter_cutoff_hz || num_zeros <= 0) {
    throw std::invalid_argument("ArbitraryResample: invalid arguments");
  }
  const int32_t num_out = static_cast<int32_t>(sample_points_secs.size());
  first_index_.resize(num_out);
  weights_.resize(num_out);
  const float filter_width = num_zeros / (2.0f * filter_cutoff_hz);
  for (int32_t i = 0; i < num_out; ++i) {
    const float t = sample_points_secs[i];
    const float t_min = t - filter_width;
    const float t_max = t + filter_width;
    // The indices are clipped to the input, so filters near either edge are truncated rather than
    // zero-padded. A point far outside the input gets no weights, and its output is 0.
    const int32_t index_min = std::max(0, static_cast<int32_t>(std::ceil(t_min * samp_rate_hz)));
    const int32_t index_max =
        std::min(num_samples_in - 1, static_cast<int32_t>(std::floor(t_max * samp_rate_hz)));
    first_index_[i] = index_min;
    const int32_t num_indices = std::max(0, index_max - index_min + 1);
    weights_[i].resize(num_indices);
    for (int32_t j = 0; j < num_indices; ++j) {
      const float delta_t = t - (index_min + j) / samp_rate_hz;
      weights_[i][j] = FilterFunc(delta_t, filter_cutoff_, num_zeros_, samp_rate_in_);
    }
  }
}

void ArbitraryResample::Resample(const float *input, int32_t rows, int32_t input_cols,
                                 float *output, int32_t output_rows, int32_t output_cols) const {
  // Each output row is computed from the same row of the input. The column counts must match the
  // counts the filters were built for, or the reads at first_index_ could leave the row.
  if (input_cols != num_samples_in_ || output_rows != rows || output_cols != NumSamplesOut()) {
    throw std::invalid_argument("ArbitraryResample: input/output shape mismatch");
  }
  const int32_t num_out = NumSamplesOut();
  for (int32_t row = 0; row < rows; ++row) {
    const float *in = input + static_cast<int64_t>(row) * input_cols;
    float *out = output + static_cast<int64_t>(row) * output_cols;
    for (int32_t i = 0; i < num_out; ++i) {
      const std::vector<float> &w = weights_[i];
      const float *x = in + first_index_[i];
      float sum = 0;
      for (size_t j = 0; j < w.size(); ++j) sum += x[j] * w[j];
      out[i] = sum;
    }
  }
}

}  // namespace vornfbank
