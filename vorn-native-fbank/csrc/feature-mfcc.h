// Mel cepstra of one frame (DCT of the log mel energies, liftered, C0 optionally replaced
// by the log energy). Driven by the online wrapper (OnlineMfcc) and by the MFCC-and-pitch
// front end.
#ifndef VORN_NATIVE_FBANK_CSRC_FEATURE_MFCC_H_
#define VORN_NATIVE_FBANK_CSRC_FEATURE_MFCC_H_

#include <cstdint>
#include <vector>

#include "vorn-native-fbank/csrc/feature-window.h"
#include "vorn-native-fbank/csrc/mel-computations.h"
#include "vorn-native-fbank/csrc/rfft.h"

namespace vornfbank {

struct MfccOptions {
  FrameExtractionOptions frame_opts;
  MelBanksOptions mel_opts;
  int32_t num_ceps = 13;       // number of cepstra; 1 <= num_ceps <= num_bins
  bool use_energy = true;      // replace C0 by the log energy
  float energy_floor = 0;      // floor of the energy; <= 0 means none
  bool raw_energy = true;      // energy before pre-emphasis and window
  float cepstral_lifter = 22;  // lifter coefficient Q; 0 means no liftering
  bool htk_compat = false;     // C0 or energy last instead of first

  MfccOptions() { mel_opts.num_bins = 23; }
};

class MfccComputer {
 public:
  using Options = MfccOptions;

  // Throws std::invalid_argument when num_ceps exceeds the number of mel bins.
  explicit MfccComputer(const MfccOptions &opts);
  MfccComputer(const MfccComputer &) = delete;
  MfccComputer &operator=(const MfccComputer &) = delete;

  int32_t Dim() const { return opts_.num_ceps; }
  bool NeedRawLogEnergy() const { return opts_.use_energy && opts_.raw_energy; }
  const FrameExtractionOptions &GetFrameOptions() const { return opts_.frame_opts; }
  const MfccOptions &GetOptions() const { return opts_; }

  const MelBanks &GetMelBanks(float vtln_warp) { return banks_.Get(vtln_warp); }

  // As FbankComputer::Compute; `feature` receives num_ceps values.
  void Compute(float signal_raw_log_energy, float vtln_warp, std::vector<float> *signal_frame,
               float *feature);

 private:
  MfccOptions opts_;
  float log_energy_floor_ = 0;
  MelBanksCache banks_;
  Rfft rfft_;
  std::vector<float> mel_energies_;
  std::vector<float> lifter_coeffs_;  // num_ceps values; empty without liftering
  std::vector<float> dct_matrix_;     // num_ceps x num_bins, row-major
};

}  // namespace vornfbank

#endif  // VORN_NATIVE_FBANK_CSRC_FEATURE_MFCC_H_
