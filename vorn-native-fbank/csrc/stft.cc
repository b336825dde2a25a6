/*
 * Stft frames a whole signal, centre-padded if asked, windows each frame, runs Rfft and unpacks
 * the packed result into per-bin real and imaginary arrays. StftFeatureComputer only buffers
 * samples in AcceptWaveform. GetFrames cuts out the request's samples and drops every earlier one,
 * then pre-emphasises them and runs its Stft with a Hann window centred in fft_size zeros. It maps
 * the power spectra through slaney-normed librosa mel banks and takes logs, so a request must not
 * start before an earlier request's start.
 */
#include "vorn-native-fbank/csrc/stft.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "csrc/log.h"
#include "vorn-native-fbank/csrc/feature-window.h"

namespace vornfbank {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// A symmetric Hann window of `length` samples centred in `size` zeros.
std::vector<float> CentredHann(int32_t length, int32_t size) {
  std::vector<float> w(size, 0.0f);
  // For example, length 400 in size 512 starts at offset 56; dividing by length - 1 makes the
  // window symmetric and needs length >= 2.
  const int32_t offset = (size - length) / 2;
  for (int32_t i = 0; i < length; ++i) {
    w[offset + i] = static_cast<float>(0.5 - 0.5 * std::cos(kTwoPi * i / (length - 1)));
  }
  return w;
}

}  // namespace

Stft::Stft(const StftOptions &opts) : opts_(opts) {
  if (opts_.fft_size <= 0) throw std::invalid_argument("fft_size must be > 0");
  if (opts_.hop_size <= 0) throw std::invalid_argument("hop_size must be > 0");
  // An explicit window wins over window_type; with neither, frames are transformed unwindowed.
  if (!opts_.window.empty()) {
    window_ = opts_.window;
  } else if (!opts_.window_type.empty()) {
    window_ = GetWindow(opts_.window_type, opts_.window_length, 0.42f);
  }
  // Rfft also rejects an odd fft_size, so every later fft_size / 2 split is exact.
  rfft_ = std::make_unique<Rfft>(opts_.fft_size);
}

std::vector<float> Stft::Pad(const float *x, int32_t n) const {
  const int32_t fft_size = opts_.fft_size;
  std::vector<float> out(static_cast<size_t>(n) + fft_size, 0.0f);
  const int32_t p = fft_size / 2;
  std::copy(x, x + n, out.begin() + p);
  // n == 0 returns before either mode reads x[0].
  if (opts_.pad_mode == "constant" || n == 0) return out;
  if (opts_.pad_mode == "reflect") {
    // Reflection skips the edge samples, so the right side reads down to x[n - 1 - p], which
    // exists only when n > p.
    if (n <= p) throw std::invalid_argument("reflect padding needs more samples than fft_size/2");
    for (int32_t i = 0; i < p; ++i) out[i] = x[p - i];
    for (int32_t i = 0; i < p; ++i) out[p + n + i] = x[n - 2 - i];
  } else if (opts_.pad_mode == "replicate") {
    for (int32_t i = 0; i < p; ++i) out[i] = x[0];
    for (int32_t i = 0; i < p; ++i) out[p + n + i] = x[n - 1];
  } else {
    TRELVO_LOGE("Unsupported pad_mode: '%s'. Use 0 padding", opts_.pad_mode.c_str());
  }
  return out;
}

StftOutput Stft::Compute(const float *x, int32_t n) {
  const int32_t fft_size = opts_.fft_size;
  std::vector<float> padded;
  if (opts_.center) {
    padded = Pad(x, n);
  } else {
    padded.assign(x, x + n);
  }
  const int64_t length = static_cast<int64_t>(padded.size());
  StftOutput out;
  if (length < fft_size) return out;
  // Frames start every hop_size samples and must fit whole; a shorter tail is not framed.
  out.num_frames = static_cast<int32_t>((length - fft_size) / opts_.hop_size + 1);
  const int32_t num_bins = fft_size / 2 + 1;
  out.real.resize(static_cast<size_t>(out.num_frames) * num_bins);
  out.imag.resize(static_cast<size_t>(out.num_frames) * num_bins);
  const float scale = opts_.normalized ? static_cast<float>(1.0 / std::sqrt(fft_size)) : 1.0f;
  std::vector<float> frame(fft_size);
  for (int32_t t = 0; t < out.num_frames; ++t) {
    std::copy(padded.begin() + static_cast<int64_t>(t) * opts_.hop_size,
              padded.begin() + static_cast<int64_t>(t) * opts_.hop_size + fft_size, frame.begin());
    if (!window_.empty()) ApplyWindowInPlace(window_, frame.data());
    rfft_->Compute(frame.data());
    float *re = out.real.data() + static_cast<size_t>(t) * num_bins;
    float *im = out.imag.data() + static_cast<size_t>(t) * num_bins;
    // Rfft packs the real-only bins Re X0 and Re X(n/2) into slots 0 and 1, so their imaginary
    // parts are set to zero here.
    re[0] = frame[0];
    im[0] = 0;
    if (fft_size > 1) {
      re[fft_size / 2] = frame[1];
      im[fft_size / 2] = 0;
    }
    for (int32_t k = 1; k < fft_size / 2; ++k) {
      re[k] = frame[2 * k];
      im[k] = frame[2 * k + 1];
    }
    if (opts_.normalized) {
      for (int32_t k = 0; k < num_bins; ++k) {
        re[k] *= scale;
        im[k] *= scale;
      }
    }
  }
  return out;
}

StftFeatureComputer::StftFeatureComputer(const StftFeatureOptions &opts) : opts_(opts) {
  const int32_t length = static_cast<int32_t>(opts_.frame_length_ms * (opts_.samp_freq * 0.001f));
  // Lengths truncate: 25 ms at 16000 Hz is 400 samples, and 10 ms gives a hop of 160.
  if (length < 1) throw std::invalid_argument("n must be > 0");
  // A one-sample Hann window divides by zero (length - 1); a zero hop makes every frame
  // count a division by zero.
  if (length < 2) throw std::invalid_argument("window length must be > 1");
  hop_ = static_cast<int32_t>(opts_.frame_shift_ms * (opts_.samp_freq * 0.001f));
  if (hop_ < 1) throw std::invalid_argument("frame shift must be > 0");
  const int32_t fft_size = RoundUpToNearestPowerOfTwo(length);
  fft_size_ = fft_size;

  MelBanksOptions mel_opts;
  mel_opts.num_bins = opts_.num_bins;
  mel_opts.low_freq = opts_.low_freq;
  mel_opts.high_freq = opts_.high_freq;
  mel_opts.vtln_low = 100;
  mel_opts.vtln_high = -500;
  mel_opts.is_librosa = true;
  mel_opts.norm = "slaney";
  FrameExtractionOptions frame_opts;
  frame_opts.samp_freq = opts_.samp_freq;
  frame_opts.frame_shift_ms = opts_.frame_shift_ms;
  frame_opts.frame_length_ms = opts_.frame_length_ms;
  InitLibrosaMelBanks(&mel_banks_, mel_opts, frame_opts);

  StftOptions stft_opts;
  stft_opts.fft_size = fft_size;
  stft_opts.hop_size = hop_;
  stft_opts.window_length = fft_size;
  stft_opts.window_type = "";
  // Centring with zeros means frames near either end of a request see zeros rather than the
  // samples outside it.
  stft_opts.center = true;
  stft_opts.pad_mode = "constant";
  stft_opts.normalized = false;
  stft_opts.window = CentredHann(length, fft_size);
  stft_ = std::make_unique<Stft>(stft_opts);
}

void StftFeatureComputer::AcceptWaveform(float sampling_rate, const float *samples, int32_t n) {
  if (sampling_rate != opts_.samp_freq) {
    throw std::invalid_argument("sampling_rate does not match the options");
  }
  if (n < 0) throw std::invalid_argument("n must be >= 0");
  // An empty call returns before the null and InputFinished checks, so it is accepted even after
  // input has finished.
  if (n == 0) return;
  if (samples == nullptr) throw std::invalid_argument("waveform is null");
  if (input_finished_) {
    throw std::runtime_error("AcceptWaveform called after InputFinished() was called");
  }
  samples_.insert(samples_.end(), samples, samples + n);
  // The total includes samples that GetFrames later drops, so frame indices stay absolute.
  samples_received_ += n;
}

int32_t StftFeatureComputer::NumFramesReady() const {
  // Only whole hops count: 1600 samples at hop 160 give 10 frames, and 1599 give 9.
  return static_cast<int32_t>(samples_received_ / hop_);
}

std::vector<float> StftFeatureComputer::GetFrames(int32_t frame_index, int32_t n) {
  if (n == 0) return {};
  if (frame_index < 0 || n < 0) throw std::invalid_argument("frame_index and n must be >= 0");
  const int64_t start = static_cast<int64_t>(hop_) * frame_index;
  const int64_t count = static_cast<int64_t>(n) * hop_;
  if (start < first_retained_sample_ || start + count > samples_received_) {
    throw std::invalid_argument("requested frames are out of range");
  }
  // Samples before start are freed now, so a later request starting earlier fails the range check
  // above.
  samples_.erase(samples_.begin(), samples_.begin() + (start - first_retained_sample_));
  first_retained_sample_ = start;
  std::vector<float> chunk(samples_.begin(), samples_.begin() + count);

  const float c = opts_.preemph_coeff;
  // The check comes after the erase, so a refused request still drops the earlier samples.
  if (!(c >= 0.0f && c <= 1.0f)) throw std::invalid_argument("preemph_coeff must be in [0, 1]");
  // Running from the end lets each sample subtract c times the unmodified previous one; the
  // request's first sample stays as it is.
  for (int64_t i = count - 1; i > 0; --i) chunk[i] -= c * chunk[i - 1];

  // Centring yields n + 1 frames; for n = 3, count 480 pads to 480 + fft_size, and (480 + fft_size
  // - fft_size) / 160 + 1 = 4, of which only the first n are used.
  const StftOutput spectrum = stft_->Compute(chunk.data(), static_cast<int32_t>(count));
  const int32_t num_fft_bins = fft_size_ / 2 + 1;
  const int32_t num_bins = opts_.num_bins;
  std::vector<float> power(num_fft_bins);
  std::vector<float> out(static_cast<size_t>(n) * num_bins);
  constexpr float kLogGuard = 5.9604645e-08f;  // 2^-24
  for (int32_t j = 0; j < n; ++j) {
    const float *re = spectrum.real.data() + static_cast<size_t>(j) * num_fft_bins;
    const float *im = spectrum.imag.data() + static_cast<size_t>(j) * num_fft_bins;
    for (int32_t k = 0; k < num_fft_bins; ++k) power[k] = re[k] * re[k] + im[k] * im[k];
    float *row = out.data() + static_cast<size_t>(j) * num_bins;
    mel_banks_.Compute(power.data(), row);
    // The guard keeps zero energy finite: log(2^-24) is about -16.64 rather than minus infinity.
    for (int32_t b = 0; b < num_bins; ++b) row[b] = std::log(row[b] + kLogGuard);
  }
  return out;
}

}  // namespace vornfbank
