// Log mel filter-bank energies of one frame, optionally with a log-energy coefficient.
// Driven frame by frame by the online wrapper (OnlineFbank); the recognizer's streams and
// the diarization program build it from their feature settings.
#ifndef VORN_NATIVE_FBANK_CSRC_FEATURE_FBANK_H_
#define VORN_NATIVE_FBANK_CSRC_FEATURE_FBANK_H_

#include <cfloat>
#include <cstdint>
#include <vector>

#include "vorn-native-fbank/csrc/feature-window.h"
#include "vorn-native-fbank/csrc/mel-computations.h"
#include "vorn-native-fbank/csrc/rfft.h"

namespace vornfbank {

struct FbankOptions {
  FrameExtractionOptions frame_opts;
  MelBanksOptions mel_opts;
  bool use_energy = false;    // emit a log-energy coefficient
  float energy_floor = 0;     // floor of that coefficient; <= 0 means no floor
  bool raw_energy = true;     // energy before pre-emphasis and window
  bool htk_compat = false;    // energy coefficient last instead of first
  bool use_log_fbank = true;  // take the logarithm of the mel energies
  // true: ln(max(e, log_floor)); false: ln(e + log_floor).
  bool clamp_to_log_floor = true;
  float log_floor = FLT_EPSILON;  // floor, or guard value added, before the logarithm
  bool use_power = true;          // power spectrum; false: magnitude spectrum

  FbankOptions() { mel_opts.num_bins = 23; }
};

class FbankComputer {
 public:
  using Options = FbankOptions;

  explicit FbankComputer(const FbankOptions &opts);
  FbankComputer(const FbankComputer &) = delete;
  FbankComputer &operator=(const FbankComputer &) = delete;

  int32_t Dim() const { return opts_.mel_opts.num_bins + (opts_.use_energy ? 1 : 0); }
  bool NeedRawLogEnergy() const { return opts_.use_energy && opts_.raw_energy; }
  const FrameExtractionOptions &GetFrameOptions() const { return opts_.frame_opts; }
  const FbankOptions &GetOptions() const { return opts_; }

  const MelBanks &GetMelBanks(float vtln_warp) { return banks_.Get(vtln_warp); }

  // `signal_frame` holds PaddedWindowSize() processed samples and is overwritten;
  // `feature` receives Dim() values.
  void Compute(float signal_raw_log_energy, float vtln_warp, std::vector<float> *signal_frame,
               float *feature);

 private:
  FbankOptions opts_;
  float log_energy_floor_ = 0;
  MelBanksCache banks_;
  Rfft rfft_;
};

}  // namespace vornfbank

#endif  // VORN_NATIVE_FBANK_CSRC_FEATURE_FBANK_H_
