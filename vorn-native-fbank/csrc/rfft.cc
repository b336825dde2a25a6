#include "vorn-native-fbank/csrc/rfft.h"

#include <kissfft/kiss_fftr.h>

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "csrc/log.h"

namespace vornfbank {
namespace {

constexpr double kTwoPi = 6.283185307179586;

}  // namespace

// Holds the KISS FFT configuration and its output array for the object's life: building
// them once gives the same spectrum as building them on every call.
class Rfft::RfftImpl {
 public:
  explicit RfftImpl(int32_t n) : n_(n) {
    if (n % 2 != 0) {
      TRELVO_LOGE("n should be even. Given: %d", n);
      throw std::invalid_argument("n should be even");
    }
    if (n <= 0) {
      TRELVO_LOGE("n should be positive. Given: %d", n);
      throw std::invalid_argument("n should be positive");
    }
    cfg_ = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    if (cfg_ == nullptr) throw std::runtime_error("kiss_fftr_alloc failed");
    out_.resize(n / 2 + 1);
  }
  ~RfftImpl() { kiss_fftr_free(cfg_); }
  RfftImpl(const RfftImpl &) = delete;
  RfftImpl &operator=(const RfftImpl &) = delete;

  void Compute(float *in_out) {
    kiss_fftr(cfg_, in_out, out_.data());
    const int32_t half = n_ / 2;
    in_out[0] = out_[0].r;
    in_out[1] = out_[half].r;
    for (int32_t k = 1; k < half; ++k) {
      in_out[2 * k] = out_[k].r;
      in_out[2 * k + 1] = out_[k].i;
    }
  }

 private:
  int32_t n_;
  kiss_fftr_cfg cfg_ = nullptr;
  std::vector<kiss_fft_cpx> out_;
};

Rfft::Rfft(int32_t n) : impl_(std::make_unique<RfftImpl>(n)) {}
Rfft::~Rfft() = default;
void Rfft::Compute(float *in_out) { impl_->Compute(in_out); }

void ComputePowerSpectrum(float *packed, int32_t n) {
  const int32_t half = n / 2;
  const float first = packed[0] * packed[0];
  const float last = packed[1] * packed[1];
  for (int32_t k = 1; k < half; ++k) {
    const float re = packed[2 * k];
    const float im = packed[2 * k + 1];
    packed[k] = re * re + im * im;
  }
  packed[0] = first;
  packed[half] = last;
}

ComplexDft::ComplexDft(int32_t n) : n_(n) {
  if (n <= 0) throw std::invalid_argument("n should be positive");
  int32_t m = n;
  while (m % 2 == 0) {
    std::vector<float> c(m / 2), s(m / 2);
    for (int32_t k = 0; k < m / 2; ++k) {
      const float angle = static_cast<float>(k * kTwoPi / m);
      c[k] = std::cos(angle);
      s[k] = std::sin(angle);
    }
    cos_.push_back(std::move(c));
    sin_.push_back(std::move(s));
    m /= 2;
  }
  base_ = m;
  const int32_t columns = m <= kPaddedBase ? kPaddedBase : m;
  base_cos_.assign(static_cast<size_t>(m) * columns, 0.0f);
  base_sin_.assign(static_cast<size_t>(m) * columns, 0.0f);
  const double c = kTwoPi / m;
  for (int32_t k = 0; k < m; ++k) {
    const double d = k * c;
    for (int32_t j = 0; j < m; ++j) {
      const float angle = static_cast<float>(j * d);
      base_cos_[static_cast<size_t>(j) * columns + k] = std::cos(angle);
      base_sin_[static_cast<size_t>(j) * columns + k] = std::sin(angle);
    }
  }
  work_.resize(4 * static_cast<size_t>(n));
}

ComplexDft::~ComplexDft() = default;

void ComplexDft::Compute(const float *x, std::vector<float> *out) {
  float *re = work_.data();
  float *im = re + n_;
  float *scratch_re = im + n_;
  float *scratch_im = scratch_re + n_;
  Transform(x, 1, n_, 0, re, im, scratch_re, scratch_im);
  out->resize(2 * static_cast<size_t>(n_));
  float *o = out->data();
  for (int32_t k = 0; k < n_; ++k) {
    o[2 * k] = re[k];
    o[2 * k + 1] = im[k];
  }
}

// Transforms the m samples x[0], x[stride], ... into re and im (m values each); the two
// scratch arrays hold m values each. The halves are written to the scratch arrays, each
// using re and im as its own scratch. The butterflies run on whole arrays; element by
// element they are Xk = Ek + t and X(k + m/2) = Ek - t with
// t = (c Re Ok + s Im Ok, c Im Ok - s Re Ok), as in a scalar loop.
void ComplexDft::Transform(const float *x, int32_t stride, int32_t m, int32_t level, float *re,
                           float *im, float *scratch_re, float *scratch_im) {
  if (m == 1) {
    re[0] = x[0];
    im[0] = 0;
    return;
  }
  if (m % 2 != 0) {
    DirectSums(x, stride, re, im);
    return;
  }
  const Eigen::Index half = m / 2;
  Transform(x, 2 * stride, half, level + 1, scratch_re, scratch_im, re, im);
  Transform(x + stride, 2 * stride, half, level + 1, scratch_re + half, scratch_im + half, re, im);
  using ConstArray = Eigen::Map<const Eigen::ArrayXf>;
  using Array = Eigen::Map<Eigen::ArrayXf>;
  const ConstArray c(cos_[level].data(), half), s(sin_[level].data(), half);
  const ConstArray even_re(scratch_re, half), even_im(scratch_im, half);
  const ConstArray odd_re(scratch_re + half, half), odd_im(scratch_im + half, half);
  Array(re, half) = even_re + (c * odd_re + s * odd_im);
  Array(im, half) = even_im + (c * odd_im - s * odd_re);
  Array(re + half, half) = even_re - (c * odd_re + s * odd_im);
  Array(im + half, half) = even_im - (c * odd_im - s * odd_re);
}

// Direct sums of the odd base length, accumulated in index order for every k: element
// by element this is re[k] += cos[k][j] * x[j], a rounded product and then a rounded sum,
// exactly as a scalar loop would do. The k loop is vectorised; for short bases the sums
// live in registers (the tables are padded to kPaddedBase columns with zeros).
void ComplexDft::DirectSums(const float *x, int32_t stride, float *out_re, float *out_im) {
  const Eigen::Index b = base_;
  if (b <= kPaddedBase) {
    using Sums = Eigen::Array<float, kPaddedBase, 1>;
    Sums re = Sums::Zero();
    Sums im = Sums::Zero();
    for (Eigen::Index j = 0; j < b; ++j) {
      const float xj = x[j * stride];
      re += Eigen::Map<const Sums>(base_cos_.data() + j * kPaddedBase) * xj;
      im += Eigen::Map<const Sums>(base_sin_.data() + j * kPaddedBase) * xj;
    }
    for (Eigen::Index k = 0; k < b; ++k) {
      out_re[k] = re[k];
      out_im[k] = -im[k];
    }
    return;
  }
  Eigen::Map<Eigen::ArrayXf> re(out_re, b);
  Eigen::Map<Eigen::ArrayXf> im(out_im, b);
  re.setZero();
  im.setZero();
  for (Eigen::Index j = 0; j < b; ++j) {
    const float xj = x[j * stride];
    re += Eigen::Map<const Eigen::ArrayXf>(base_cos_.data() + j * b, b) * xj;
    im += Eigen::Map<const Eigen::ArrayXf>(base_sin_.data() + j * b, b) * xj;
  }
  im = -im;
}

std::vector<float> ComputeComplexDft(const float *x, int32_t n) {
  ComplexDft dft(n);
  std::vector<float> out;
  dft.Compute(x, &out);
  return out;
}

}  // namespace vornfbank
