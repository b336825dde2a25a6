/*
 * Turns one processed frame into mel filter-bank features with an optional energy coefficient.
 * Compute runs the shared FFT step and takes square roots for a magnitude spectrum when use_power
 * is off. It then applies the mel banks for the given warp, takes logs, and writes the energy
 * first or, with htk_compat, last.
 */
#include "vorn-native-fbank/csrc/feature-fbank.h"

#include <algorithm>
#include <cmath>

#include "vorn-native-fbank/csrc/feature-computer-common.h"

namespace vornfbank {

FbankComputer::FbankComputer(const FbankOptions &opts)
    : opts_(opts),
      banks_(opts.mel_opts, opts.frame_opts),
      rfft_(opts.frame_opts.PaddedWindowSize()) {
  if (opts_.energy_floor > 0.0f) log_energy_floor_ = std::log(opts_.energy_floor);
  GetMelBanks(1.0f);
}

void FbankComputer::Compute(float signal_raw_log_energy, float vtln_warp,
                            std::vector<float> *signal_frame, float *feature) {
  const MelBanks &banks = GetMelBanks(vtln_warp);
  const int32_t padded = opts_.frame_opts.PaddedWindowSize();
  const float energy = PowerSpectrumAndEnergy(opts_.use_energy && !opts_.raw_energy,
                                              signal_raw_log_energy, &rfft_, signal_frame, padded);
  float *frame = signal_frame->data();
  if (!opts_.use_power) {
    // Only the padded/2 + 1 spectrum entries the FFT step fills are converted.
    for (int32_t i = 0; i <= padded / 2; ++i) frame[i] = std::sqrt(frame[i]);
  }

  const int32_t num_bins = opts_.mel_opts.num_bins;
  // Without htk_compat, slot 0 is kept for the energy; for example, 23 bins with energy fill
  // feature[1..23].
  float *mel = feature + ((opts_.use_energy && !opts_.htk_compat) ? 1 : 0);
  banks.Compute(frame, mel);
  if (opts_.use_log_fbank) {
    const float log_floor = opts_.log_floor;
    if (opts_.clamp_to_log_floor) {
      for (int32_t b = 0; b < num_bins; ++b) mel[b] = std::log(std::max(mel[b], log_floor));
    } else {
      // In this mode log_floor is a guard added to every value, not a lower bound.
      for (int32_t b = 0; b < num_bins; ++b) mel[b] = std::log(mel[b] + log_floor);
    }
  }
  if (opts_.use_energy) {
    feature[opts_.htk_compat ? num_bins : 0] =
        FloorEnergy(energy, opts_.energy_floor, log_energy_floor_);
  }
}

}  // namespace vornfbank
