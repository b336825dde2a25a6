// Mel filter banks: the library's own triangles on the 1127 ln(1 + f/700) scale with
// optional VTLN warping, and librosa-style triangles on the Slaney or HTK scale with
// optional Slaney area normalisation. The frame computers own one bank per warp factor.
#ifndef VORN_NATIVE_FBANK_CSRC_MEL_COMPUTATIONS_H_
#define VORN_NATIVE_FBANK_CSRC_MEL_COMPUTATIONS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vorn-native-fbank/csrc/feature-window.h"

namespace vornfbank {

struct MelBanksOptions {
  int32_t num_bins = 25;   // number of triangular filters; 3 to 4096
  float low_freq = 20;     // lower edge of the first filter, Hz
  float high_freq = 0;     // upper edge of the last filter, Hz; <= 0 is added to Nyquist
  float vtln_low = 100;    // lower VTLN cutoff, Hz
  float vtln_high = -500;  // upper VTLN cutoff, Hz; negative is added to Nyquist
  bool debug_mel = false;  // print the filters when built and the energies of each frame
  // HTK compatibility: zero first weight of bin 0 (vorn banks), energies floored at 1.
  bool htk_mode = false;
  bool is_librosa = false;        // build librosa-style filters instead of vorn filters
  std::string norm = "slaney";    // librosa only: "slaney" = area normalisation, "" = none
  bool slaney_mel_scale = true;   // librosa only: Slaney scale, else 1127 ln(1 + f/700)
  bool floor_to_fft_bin = false;  // librosa only: filter edges truncated to FFT bins
};

float MelScale(float freq);
float InverseMelScale(float mel_freq);
float HzToMelSlaney(float freq);
float MelToHzSlaney(float mel);

// Warps a mel frequency for VTLN with the given cutoffs, band edges and warp factor.
float VtlnWarpMelFreq(float vtln_low_cutoff, float vtln_high_cutoff, float low_freq,
                      float high_freq, float vtln_warp_factor, float mel_freq);

class MelBanks {
 public:
  // The librosa builder when opts.is_librosa is set (the warp factor is then ignored),
  // else the vorn builder.
  MelBanks(const MelBanksOptions &opts, const FrameExtractionOptions &frame_opts,
           float vtln_warp_factor);
  // An empty bank, filled by InitLibrosaMelBanks or InitVornMelBanks.
  MelBanks() = default;

  // power_spectrum holds n/2 + 1 values; out receives NumBins() energies.
  // Throws std::runtime_error "mel energy is nan".
  void Compute(const float *power_spectrum, float *out) const;

  int32_t NumBins() const { return static_cast<int32_t>(bins_.size()); }
  // Per bin: index of the first FFT bin with a weight, and the weights.
  const std::vector<std::pair<int32_t, std::vector<float>>> &GetBins() const { return bins_; }

 private:
  friend void InitVornMelBanks(MelBanks *, const MelBanksOptions &, const FrameExtractionOptions &,
                               float);
  friend void InitLibrosaMelBanks(MelBanks *, const MelBanksOptions &,
                                  const FrameExtractionOptions &);

  std::vector<std::pair<int32_t, std::vector<float>>> bins_;
  bool debug_ = false;
  bool htk_mode_ = false;
  int32_t padded_window_size_ = 0;
};

void InitVornMelBanks(MelBanks *banks, const MelBanksOptions &opts,
                      const FrameExtractionOptions &frame_opts, float vtln_warp_factor);
void InitLibrosaMelBanks(MelBanks *banks, const MelBanksOptions &opts,
                         const FrameExtractionOptions &frame_opts);

// The banks of one computer, built on first use per VTLN warp factor and kept for the
// computer's life.
class MelBanksCache {
 public:
  MelBanksCache(const MelBanksOptions &mel_opts, const FrameExtractionOptions &frame_opts)
      : mel_opts_(mel_opts), frame_opts_(frame_opts) {}

  const MelBanks &Get(float vtln_warp_factor);

 private:
  MelBanksOptions mel_opts_;
  FrameExtractionOptions frame_opts_;
  std::map<float, std::unique_ptr<MelBanks>> banks_;
};

}  // namespace vornfbank

#endif  // VORN_NATIVE_FBANK_CSRC_MEL_COMPUTATIONS_H_
