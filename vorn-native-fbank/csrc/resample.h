// Sample-rate conversion with a windowed-sinc filter. LinearResample converts a stream
// between two integer rates (whole signals or piece by piece); the recognizer's streams,
// the diarization program and the pitch extractor use it. ArbitraryResample evaluates
// fixed-length signals at arbitrary times (the pitch extractor's lag grid).
#ifndef VORN_NATIVE_FBANK_CSRC_RESAMPLE_H_
#define VORN_NATIVE_FBANK_CSRC_RESAMPLE_H_

#include <cstdint>
#include <vector>

namespace vornfbank {

class LinearResample {
 public:
  // Throws std::invalid_argument "LinearResample: invalid arguments" for non-positive
  // rates or zeros, a cutoff that is not > 0 or above half of either rate; and
  // "LinearResample: the filter table for these rates is too large" when the rates share
  // so small a divisor that the filter table would not fit in memory.
  LinearResample(int32_t samp_rate_in_hz, int32_t samp_rate_out_hz, float filter_cutoff_hz,
                 int32_t num_zeros);

  // Streaming form: `output` is replaced by the samples that can be produced so far;
  // with `flush` the rest is produced as if zeros followed, and the object is reset.
  void Resample(const float *input, int32_t n, bool flush, std::vector<float> *output);

  // Whole-signal form: converts one complete signal (a flush) and leaves the object reset.
  void Resample(const float *input, int32_t n, std::vector<float> *output);

  void Reset();

  int32_t GetInputSamplingRate() const { return samp_rate_in_; }
  int32_t GetOutputSamplingRate() const { return samp_rate_out_; }

 private:
  int64_t NumOutputSamples(int64_t input_num_samp, bool flush) const;
  void SetRemainder(const float *input, int32_t n);

  int32_t samp_rate_in_;
  int32_t samp_rate_out_;
  float filter_cutoff_;
  int32_t num_zeros_;
  int32_t input_samples_in_unit_;            // samp_rate_in_ / gcd
  int32_t output_samples_in_unit_;           // samp_rate_out_ / gcd
  double window_width_;                      // num_zeros / (2 * cutoff), seconds
  std::vector<int32_t> first_index_;         // per output sample of one unit
  std::vector<std::vector<float>> weights_;  // per output sample of one unit
  int64_t input_sample_offset_ = 0;
  int64_t output_sample_offset_ = 0;
  std::vector<float> input_remainder_;
};

class ArbitraryResample {
 public:
  // Throws std::invalid_argument "ArbitraryResample: invalid arguments".
  ArbitraryResample(int32_t num_samples_in, float samp_rate_hz, float filter_cutoff_hz,
                    const std::vector<float> &sample_points_secs, int32_t num_zeros);

  int32_t NumSamplesIn() const { return num_samples_in_; }
  int32_t NumSamplesOut() const { return static_cast<int32_t>(weights_.size()); }

  // input: rows x NumSamplesIn(), output: rows x NumSamplesOut(), both row by row.
  // Throws std::invalid_argument "ArbitraryResample: input/output shape mismatch".
  void Resample(const float *input, int32_t rows, int32_t input_cols, float *output,
                int32_t output_rows, int32_t output_cols) const;

 private:
  int32_t num_samples_in_;
  float samp_rate_in_;
  float filter_cutoff_;
  int32_t num_zeros_;
  std::vector<int32_t> first_index_;
  std::vector<std::vector<float>> weights_;
};

}  // namespace vornfbank

#endif  // VORN_NATIVE_FBANK_CSRC_RESAMPLE_H_
