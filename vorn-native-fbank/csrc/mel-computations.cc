/*
 * Builds triangular mel filter banks for one FFT size and applies them to power spectra.
 * CheckedBand validates the options and resolves the band edges. The MelBanks constructor then
 * picks InitVornMelBanks or InitLibrosaMelBanks from is_librosa. Either builder fills bins_ with
 * one trimmed (offset, weights) pair per filter. Compute multiplies each pair against the matching
 * slice of the spectrum. MelBanksCache builds one bank per VTLN warp factor on its first request
 * and keeps it for later calls.
 */
#include "vorn-native-fbank/csrc/mel-computations.h"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include "csrc/log.h"

namespace vornfbank {
namespace {

// Band edges after the Nyquist step.
struct Band {
  // Half the sampling rate, the upper limit for both edges.
  float nyquist;
  // opts.low_freq as given; it must already lie in [0, nyquist).
  float low;
  // opts.high_freq, with zero or negative values taken relative to the Nyquist frequency.
  float high;
};

// Far more mel bins than any FFT size here resolves; larger counts are refused before
// they overflow the bin arithmetic or the memory.
constexpr int32_t kMaxMelBins = 4096;

// The checks and band edges both builders share.
Band CheckedBand(const MelBanksOptions &opts, const FrameExtractionOptions &frame_opts) {
  if (opts.num_bins < 3) throw std::invalid_argument("Must have at least 3 mel bins");
  if (opts.num_bins > kMaxMelBins) {
    throw std::invalid_argument("Must have at most " + std::to_string(kMaxMelBins) +
                                " mel bins. Given: " + std::to_string(opts.num_bins));
  }
  // Both builders size their weight vectors from padded / 2, so an odd size would drop a sample's
  // worth of spectrum.
  if (frame_opts.PaddedWindowSize() % 2 != 0) {
    throw std::invalid_argument("PaddedWindowSize() must be even");
  }
  Band band;
  band.nyquist = 0.5f * frame_opts.samp_freq;
  band.low = opts.low_freq;
  band.high = opts.high_freq;
  // For example, at 16000 Hz a high_freq of -400 becomes 8000 - 400 = 7600, and 0 becomes 8000.
  if (band.high <= 0.0f) band.high += band.nyquist;
  // The edges must satisfy 0 <= low < nyquist, 0 < high <= nyquist and low < high.
  if (band.low < 0.0f || band.low >= band.nyquist || band.high <= 0.0f ||
      band.high > band.nyquist || band.low >= band.high) {
    std::ostringstream os;
    os << "Bad values in options: low-freq " << band.low << " and high-freq " << band.high
       << " vs. nyquist " << band.nyquist;
    throw std::invalid_argument(os.str());
  }
  return band;
}

// Triangle weight of x between left, center and right; 0 outside (left, right).
float Triangle(float x, float left, float center, float right) {
  // The weight rises linearly from 0 at left to 1 at center, then falls back to 0 at right. For
  // left 0, center 1 and right 3, x = 0.5 gives 0.5 and x = 2 gives (3 - 2) / 2 = 0.5.
  if (x <= left || x >= right) return 0.0f;
  if (x <= center) return (x - left) / (center - left);
  return (right - x) / (right - center);
}

// Keeps the non-zero stretch [first, last] of a filter, or an empty bin.
std::pair<int32_t, std::vector<float>> Trim(const std::vector<float> &weights) {
  // For weights {0, 0, 0.2, 0.5, 0}, this returns offset 2 with {0.2, 0.5}. Zeros between non-zero
  // weights are kept. An all-zero filter gives offset 0 and no weights, and Compute turns that
  // into an energy of 0.
  int32_t first = -1, last = -1;
  for (int32_t i = 0; i < static_cast<int32_t>(weights.size()); ++i) {
    if (weights[i] == 0.0f) continue;
    if (first == -1) first = i;
    last = i;
  }
  if (first == -1) return {0, {}};
  return {first, std::vector<float>(weights.begin() + first, weights.begin() + last + 1)};
}

// Logs each bin from index 1 upward whose trimmed weights came out empty; it does not stop the
// build.
void WarnEmptyBins(const char *function,
                   const std::vector<std::pair<int32_t, std::vector<float>>> &bins,
                   const Band &band) {
  const int32_t num_bins = static_cast<int32_t>(bins.size());
  for (int32_t b = 1; b < num_bins; ++b) {
    if (!bins[b].second.empty()) continue;
    TRELVO_LOGE_IN(
        function,
        "Mel bin %d (of %d) contains no FFT bin (low_freq=%f, high_freq=%f, num_bins=%d). "
        "Using an all-zero filter for it. Please check your feature configuration.",
        b, num_bins, band.low, band.high, num_bins);
  }
}

// Writes one line per bin, holding its offset and weights, and logs them all as a single message.
void PrintBins(const char *function,
               const std::vector<std::pair<int32_t, std::vector<float>>> &bins) {
  std::ostringstream os;
  for (size_t b = 0; b < bins.size(); ++b) {
    os << "bin " << b << ", offset = " << bins[b].first << ", vec = ";
    for (float w : bins[b].second) os << w << ", ";
    os << "\n";
  }
  TRELVO_LOGE_IN(function, "%s", os.str().c_str());
}

}  // namespace

// For example, 700 Hz maps to 1127 ln 2, about 781.2. InverseMelScale below is its exact inverse.
float MelScale(float freq) { return 1127.0f * std::log(1.0f + freq / 700.0f); }

float InverseMelScale(float mel_freq) { return 700.0f * (std::exp(mel_freq / 1127.0f) - 1.0f); }

// Linear up to 1000 Hz and logarithmic above it. Both branches give 15 at 1000 Hz, so the curve is
// continuous there.
float HzToMelSlaney(float freq) {
  if (freq <= 1000.0f) return freq * 3.0f / 200.0f;
  return 15.0f + std::log(freq / 1000.0f) * 14.545078f;
}

// Inverse of HzToMelSlaney; 15 mel maps back to about 1000 Hz through the linear branch.
float MelToHzSlaney(float mel) {
  if (mel <= 15.0f) return mel * 66.666664f;
  return 1000.0f * std::exp((mel - 15.0f) * 0.068751775f);
}

// Converts to Hz and leaves frequencies outside [low_freq, high_freq] unchanged. Inside the band,
// the middle section [l, h) is scaled by 1 / warp factor. Two linear pieces join low_freq to scale
// * l and scale * h to high_freq, which keeps the map continuous. With a warp factor of 1, l and h
// are the cutoffs and the map is the identity.
float VtlnWarpMelFreq(float vtln_low_cutoff, float vtln_high_cutoff, float low_freq,
                      float high_freq, float vtln_warp_factor, float mel_freq) {
  const float freq = InverseMelScale(mel_freq);
  if (freq < low_freq || freq > high_freq) return MelScale(freq);
  // These checks run only for in-band frequencies, because out-of-band values return above.
  if (vtln_low_cutoff <= low_freq) {
    throw std::invalid_argument("vtln_low_cutoff must be > low_freq");
  }
  if (vtln_high_cutoff >= high_freq) {
    throw std::invalid_argument("vtln_high_cutoff must be < high_freq");
  }
  const float one = 1.0f;
  // For a cutoff of 100 Hz and a warp of 1.1, l = 110. A warp below 1 leaves l at the cutoff and
  // lowers h instead.
  const float l = vtln_low_cutoff * std::max(one, vtln_warp_factor);
  const float h = vtln_high_cutoff * std::min(one, vtln_warp_factor);
  const float scale = 1.0f / vtln_warp_factor;
  if (!(l > low_freq && h < high_freq)) {
    throw std::invalid_argument("bad VTLN warp range for the mel bins");
  }
  float warped;
  if (freq < l) {
    warped = low_freq + (freq - low_freq) * (scale * l - low_freq) / (l - low_freq);
  } else if (freq < h) {
    warped = scale * freq;
  } else {
    warped = high_freq + (freq - high_freq) * (high_freq - scale * h) / (high_freq - h);
  }
  return MelScale(warped);
}

// padded_window_size_ is set here and again by either builder. The librosa path takes no warp
// factor.
MelBanks::MelBanks(const MelBanksOptions &opts, const FrameExtractionOptions &frame_opts,
                   float vtln_warp_factor) {
  padded_window_size_ = frame_opts.PaddedWindowSize();
  if (opts.is_librosa) {
    InitLibrosaMelBanks(this, opts, frame_opts);
  } else {
    InitVornMelBanks(this, opts, frame_opts, vtln_warp_factor);
  }
}

void InitVornMelBanks(MelBanks *banks, const MelBanksOptions &opts,
                      const FrameExtractionOptions &frame_opts, float vtln_warp_factor) {
  banks->htk_mode_ = opts.htk_mode;
  const Band band = CheckedBand(opts, frame_opts);
  const int32_t padded = frame_opts.PaddedWindowSize();
  banks->padded_window_size_ = padded;
  // Only bins 0 to padded / 2 - 1 are weighted; the Nyquist bin is left out. At 16000 Hz with 512
  // points, each bin is 31.25 Hz wide.
  const int32_t num_fft_bins = padded / 2;
  const float fft_bin_width = frame_opts.samp_freq / padded;
  const float mel_low = MelScale(band.low);
  banks->debug_ = opts.debug_mel;
  const float mel_high = MelScale(band.high);
  // The range is split into num_bins + 1 equal mel steps. Filter b spans steps b to b + 2 and
  // peaks at b + 1, so 23 bins use 24 steps.
  const float delta = (mel_high - mel_low) / (opts.num_bins + 1);

  const float vtln_low = opts.vtln_low;
  // The default -500 at 16000 Hz gives 8000 - 500 = 7500.
  const float vtln_high = opts.vtln_high < 0.0f ? opts.vtln_high + band.nyquist : opts.vtln_high;
  // The VTLN cutoffs are checked only when warping is on, so unwarped banks accept any values
  // here.
  if (vtln_warp_factor != 1.0f &&
      (vtln_low < 0.0f || vtln_low <= band.low || vtln_low >= band.high || vtln_high <= 0.0f ||
       vtln_high >= band.high || vtln_low >= vtln_high)) {
    std::ostringstream os;
    os << "Bad values in options: vtln-low " << vtln_low << " and vtln-high " << vtln_high
       << ", versus low-freq " << band.low << " and high-freq " << band.high;
    throw std::invalid_argument(os.str());
  }

  // The mel value of every FFT bin is the same for every filter.
  std::vector<float> fft_mel(num_fft_bins);
  // Every filter then compares its edges against these mel values.
  for (int32_t i = 0; i < num_fft_bins; ++i) fft_mel[i] = MelScale(i * fft_bin_width);

  banks->bins_.clear();
  banks->bins_.reserve(opts.num_bins);
  // Reused across filters; each pass overwrites every entry before Trim copies the non-zero
  // stretch.
  std::vector<float> weights(num_fft_bins);
  for (int32_t b = 0; b < opts.num_bins; ++b) {
    float left = mel_low + b * delta;
    float center = mel_low + (b + 1) * delta;
    float right = mel_low + (b + 2) * delta;
    // Only the triangle edges are warped; the FFT bins keep their plain mel positions.
    if (vtln_warp_factor != 1.0f) {
      left = VtlnWarpMelFreq(vtln_low, vtln_high, band.low, band.high, vtln_warp_factor, left);
      center = VtlnWarpMelFreq(vtln_low, vtln_high, band.low, band.high, vtln_warp_factor, center);
      right = VtlnWarpMelFreq(vtln_low, vtln_high, band.low, band.high, vtln_warp_factor, right);
    }
    for (int32_t i = 0; i < num_fft_bins; ++i) {
      weights[i] = Triangle(fft_mel[i], left, center, right);
    }
    banks->bins_.push_back(Trim(weights));
    // In HTK mode, the first kept weight of bin 0 is zeroed when the band does not start at 0 mel.
    // The zero stays in the vector, so the offset does not move.
    if (opts.htk_mode && b == 0 && mel_low != 0.0f && !banks->bins_[0].second.empty()) {
      banks->bins_[0].second[0] = 0.0f;
    }
  }
  WarnEmptyBins("InitVornMelBanks", banks->bins_, band);
  if (banks->debug_) PrintBins("InitVornMelBanks", banks->bins_);
}

// Unlike the vorn builder, this one places the edges in Hz (or FFT bins) and includes the Nyquist
// bin, giving padded / 2 + 1 weights. VTLN warping does not apply here.
void InitLibrosaMelBanks(MelBanks *banks, const MelBanksOptions &opts,
                         const FrameExtractionOptions &frame_opts) {
  banks->htk_mode_ = opts.htk_mode;
  const Band band = CheckedBand(opts, frame_opts);
  const int32_t padded = frame_opts.PaddedWindowSize();
  banks->padded_window_size_ = padded;
  const int32_t num_fft_bins = padded / 2 + 1;
  const float fft_bin_width = frame_opts.samp_freq / padded;
  const float mel_low = opts.slaney_mel_scale ? HzToMelSlaney(band.low) : MelScale(band.low);
  const float mel_high = opts.slaney_mel_scale ? HzToMelSlaney(band.high) : MelScale(band.high);
  banks->debug_ = opts.debug_mel;
  bool area_norm = false;
  // "slaney" turns on area normalisation, an empty string leaves it off, and any other value
  // throws.
  if (opts.norm == "slaney") {
    area_norm = true;
  } else if (!opts.norm.empty()) {
    throw std::invalid_argument("Unsupported norm: " + opts.norm);
  }
  const float delta = (mel_high - mel_low) / (opts.num_bins + 1);
  auto to_hz = [&opts](float mel) {
    return opts.slaney_mel_scale ? MelToHzSlaney(mel) : InverseMelScale(mel);
  };
  // Truncates hz * (padded + 1) / samp_freq, evaluated in double. For 1000 Hz, 512 points and
  // 16000 Hz, this is 1000 * 513 / 16000 = 32.06, which becomes 32.
  auto to_fft_bin = [padded, &frame_opts](float hz) {
    return static_cast<float>(
        std::trunc(static_cast<float>(hz * (padded + 1.0) / frame_opts.samp_freq)));
  };

  banks->bins_.clear();
  banks->bins_.reserve(opts.num_bins);
  std::vector<float> weights(num_fft_bins);
  for (int32_t b = 0; b < opts.num_bins; ++b) {
    float left = to_hz(mel_low + b * delta);
    float center = to_hz(mel_low + (b + 1) * delta);
    float right = to_hz(mel_low + (b + 2) * delta);
    if (opts.floor_to_fft_bin) {
      left = to_fft_bin(left);
      center = to_fft_bin(center);
      right = to_fft_bin(right);
    }
    // A peak of 2 / width gives each triangle an area of 1. The area is measured in Hz, or in FFT
    // bins when the edges are floored.
    const float enorm = 2.0f / (right - left);
    for (int32_t i = 0; i < num_fft_bins; ++i) {
      float x = static_cast<float>(i);
      // With floored edges, x stays a bin index so it is on the same axis as the edges; otherwise
      // it becomes the bin's frequency in Hz.
      if (!opts.floor_to_fft_bin) x *= fft_bin_width;
      float w = Triangle(x, left, center, right);
      if (area_norm) w *= enorm;
      weights[i] = w;
    }
    banks->bins_.push_back(Trim(weights));
  }
  WarnEmptyBins("InitLibrosaMelBanks", banks->bins_, band);
  if (banks->debug_) PrintBins("InitLibrosaMelBanks", banks->bins_);
}

// The map key is the exact float warp factor, so nearly equal factors build separate banks. The
// returned reference stays valid for the cache's life, because each bank lives behind its own
// unique_ptr in the map.
const MelBanks &MelBanksCache::Get(float vtln_warp_factor) {
  auto it = banks_.find(vtln_warp_factor);
  if (it == banks_.end()) {
    auto banks = std::make_unique<MelBanks>(mel_opts_, frame_opts_, vtln_warp_factor);
    it = banks_.emplace(vtln_warp_factor, std::move(banks)).first;
  }
  return *it->second;
}

// For each bin, this sums the bin's weights against the spectrum values starting at its offset. In
// HTK mode, energies below 1 are raised to 1.
void MelBanks::Compute(const float *power_spectrum, float *out) const {
  const int32_t num_bins = NumBins();
  bool nan = false;
  for (int32_t b = 0; b < num_bins; ++b) {
    const int32_t offset = bins_[b].first;
    const std::vector<float> &w = bins_[b].second;
    float energy = 0;
    for (size_t j = 0; j < w.size(); ++j) energy += w[j] * power_spectrum[offset + j];
    if (htk_mode_ && energy < 1.0f) energy = 1.0f;
    out[b] = energy;
    if (std::isnan(energy)) nan = true;
  }
  if (debug_) {
    std::ostringstream os;
    os << "MEL BANKS:\n";
    for (int32_t b = 0; b < num_bins; ++b) os << " " << out[b];
    os << "\n";
    TRELVO_LOGE("%s", os.str().c_str());
  }
  // The NaN check comes after every output has been written and the debug print has run, so out is
  // fully filled even when this throws.
  if (nan) throw std::runtime_error("mel energy is nan");
}

}  // namespace vornfbank
