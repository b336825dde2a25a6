// Spectra of frames: the real FFT (over KISS FFT), the power spectrum of its packed
// output, and a complex DFT of any length for the whisper-style computer. Used by the
// frame computers and the STFT.
#ifndef VORN_NATIVE_FBANK_CSRC_RFFT_H_
#define VORN_NATIVE_FBANK_CSRC_RFFT_H_

#include <cstdint>
#include <memory>
#include <vector>

namespace vornfbank {

// Forward real FFT of a fixed even length n. The spectrum is packed over the input as
// [Re X0, Re X(n/2), Re X1, Im X1, ..., Re X(n/2-1), Im X(n/2-1)], unnormalised.
class Rfft {
 public:
  // Throws std::invalid_argument "n should be even" or "n should be positive".
  explicit Rfft(int32_t n);
  ~Rfft();
  Rfft(const Rfft &) = delete;
  Rfft &operator=(const Rfft &) = delete;

  // Transforms n floats in place. Not safe to call from two threads at once.
  void Compute(float *in_out);

 private:
  class RfftImpl;
  std::unique_ptr<RfftImpl> impl_;
};

// Packed spectrum of n floats -> power spectrum in the first n/2 + 1 entries, in place.
void ComputePowerSpectrum(float *packed, int32_t n);

// Complex DFT of n >= 1 real samples: the even-length steps split into halves, the odd
// base length is summed directly. Twiddle factors and base sums are tabulated once per
// length; the arithmetic is the same as evaluating them on every call.
class ComplexDft {
 public:
  explicit ComplexDft(int32_t n);
  ~ComplexDft();
  ComplexDft(const ComplexDft &) = delete;
  ComplexDft &operator=(const ComplexDft &) = delete;

  int32_t Size() const { return n_; }

  // `out` receives 2n floats: real and imaginary parts interleaved, k = 0 ... n - 1.
  void Compute(const float *x, std::vector<float> *out);

 private:
  void Transform(const float *x, int32_t stride, int32_t m, int32_t level, float *re, float *im,
                 float *scratch_re, float *scratch_im);
  void DirectSums(const float *x, int32_t stride, float *out_re, float *out_im);

  // Bases up to this length keep their sums in registers.
  static constexpr int32_t kPaddedBase = 28;

  int32_t n_;
  int32_t base_;                         // odd length at the bottom of the recursion
  std::vector<std::vector<float>> cos_;  // per halving level: cos of the twiddle angles
  std::vector<std::vector<float>> sin_;  // per halving level: sin of the twiddle angles
  std::vector<float> base_cos_;          // base_ rows j of the sums' coefficients over k
  std::vector<float> base_sin_;
  std::vector<float> work_;  // real and imaginary parts and their scratch, n_ values each
};

// One-shot form: the full complex spectrum of n real samples as 2n floats.
std::vector<float> ComputeComplexDft(const float *x, int32_t n);

}  // namespace vornfbank

#endif  // VORN_NATIVE_FBANK_CSRC_RFFT_H_
