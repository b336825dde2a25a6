/*
 * Turns one processed frame into MFCCs. The shared FFT step gives the power spectrum, the mel
 * banks for the given warp reduce it to log mel energies in a member buffer, and a DCT matrix
 * built in the constructor projects them onto num_ceps coefficients. Optional liftering scales
 * each coefficient, the energy may replace coefficient 0, and htk_compat moves coefficient 0 to
 * the end.
 */
#include "vorn-native-fbank/csrc/feature-mfcc.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <string>

#include "vorn-native-fbank/csrc/feature-computer-common.h"

namespace vornfbank {
namespace {

constexpr double kPi = 3.141592653589793;

// Row 0: sqrt(1/N); row k: sqrt(2/N) (as a float) * cos((j + 0.5) * (pi/N) * k).
std::vector<float> DctMatrix(int32_t num_ceps, int32_t num_bins) {
  std::vector<float> dct(static_cast<size_t>(num_ceps) * num_bins);
  const double n = num_bins;
  // Row 0 is constant, so coefficient 0 is the sum of the log mel energies divided by sqrt(N).
  const float first = static_cast<float>(std::sqrt(1.0 / n));
  for (int32_t j = 0; j < num_bins; ++j) dct[j] = first;
  const float normalizer = static_cast<float>(std::sqrt(2.0 / n));
  for (int32_t k = 1; k < num_ceps; ++k) {
    for (int32_t j = 0; j < num_bins; ++j) {
      dct[static_cast<size_t>(k) * num_bins + j] =
          static_cast<float>(normalizer * std::cos((j + 0.5) * (kPi / n) * k));
    }
  }
  return dct;
}

// 1 + 0.5 Q sin(i pi / Q).
std::vector<float> LifterCoeffs(int32_t num_ceps, float q) {
  std::vector<float> lifter(num_ceps);
  for (int32_t i = 0; i < num_ceps; ++i) {
    // For example, with Q = 22, lifter[0] = 1 and lifter[11] = 1 + 11 * sin(pi/2) = 12.
    lifter[i] = static_cast<float>(1.0 + 0.5 * q * std::sin(i * kPi / q));
  }
  return lifter;
}

}  // namespace

MfccComputer::MfccComputer(const MfccOptions &opts)
    : opts_(opts),
      banks_(opts.mel_opts, opts.frame_opts),
      rfft_(opts.frame_opts.PaddedWindowSize()) {
  const int32_t num_bins = opts_.mel_opts.num_bins;
  mel_energies_.resize(num_bins);
  if (opts_.energy_floor > 0.0f) log_energy_floor_ = std::log(opts_.energy_floor);
  GetMelBanks(1.0f);
  // num_ceps equal to num_bins is allowed; only more ceps than bins is refused.
  if (num_bins < opts_.num_ceps) {
    throw std::invalid_argument(
        std::string("num-ceps cannot be larger than num-mel-bins.") +
        " It should be smaller or equal. You provided num-ceps: " + std::to_string(opts_.num_ceps) +
        "  and num-mel-bins: " + std::to_string(num_bins));
  }
  dct_matrix_ = DctMatrix(opts_.num_ceps, num_bins);
  // A lifter of 0 leaves lifter_coeffs_ empty, which Compute takes to mean no liftering.
  if (opts_.cepstral_lifter != 0.0f) {
    lifter_coeffs_ = LifterCoeffs(opts_.num_ceps, opts_.cepstral_lifter);
  }
}

void MfccComputer::Compute(float signal_raw_log_energy, float vtln_warp,
                           std::vector<float> *signal_frame, float *feature) {
  const MelBanks &banks = GetMelBanks(vtln_warp);
  const int32_t padded = opts_.frame_opts.PaddedWindowSize();
  const float energy = PowerSpectrumAndEnergy(opts_.use_energy && !opts_.raw_energy,
                                              signal_raw_log_energy, &rfft_, signal_frame, padded);
  float *frame = signal_frame->data();

  const int32_t num_bins = opts_.mel_opts.num_bins;
  float *mel = mel_energies_.data();
  banks.Compute(frame, mel);
  // Unlike fbank, the floor here is always FLT_EPSILON and is not configurable.
  for (int32_t j = 0; j < num_bins; ++j) mel[j] = std::log(std::max(mel[j], FLT_EPSILON));

  const int32_t num_ceps = opts_.num_ceps;
  for (int32_t k = 0; k < num_ceps; ++k) {
    const float *row = dct_matrix_.data() + static_cast<size_t>(k) * num_bins;
    float sum = 0;
    for (int32_t j = 0; j < num_bins; ++j) sum += row[j] * mel[j];
    feature[k] = sum;
  }
  if (!lifter_coeffs_.empty()) {
    for (int32_t k = 0; k < num_ceps; ++k) feature[k] *= lifter_coeffs_[k];
  }
  if (opts_.use_energy) {
    // The energy overwrites c0 after liftering; lifter[0] is 1, so c0 was not scaled anyway.
    feature[0] = FloorEnergy(energy, opts_.energy_floor, log_energy_floor_);
  }
  if (opts_.htk_compat) {
    const float c0 = feature[0];
    for (int32_t k = 0; k + 1 < num_ceps; ++k) feature[k] = feature[k + 1];
    // With energy, the energy goes last unchanged; otherwise c0 goes last multiplied by sqrt(2).
    feature[num_ceps - 1] = opts_.use_energy ? c0 : static_cast<float>(c0 * std::sqrt(2.0));
  }
}

}  // namespace vornfbank
