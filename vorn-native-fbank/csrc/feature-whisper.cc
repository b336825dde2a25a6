/*
 * Produces linear mel energies for Whisper-style input. The constructor forces a fixed framing and
 * builds a slaney, librosa-style bank with the options' dim bins. Compute turns one conditioned
 * 400-sample frame into a power spectrum and applies that bank.
 */
#include "vorn-native-fbank/csrc/feature-whisper.h"

#include "vorn-native-fbank/csrc/feature-computer-common.h"

namespace vornfbank {
namespace {

// Overwrites every framing field, so caller settings cannot change the layout: 400-sample periodic
// hann frames every 160 samples, centred with reflection, with no dither, DC removal or
// pre-emphasis.
WhisperFeatureOptions WithWhisperFraming(WhisperFeatureOptions opts) {
  FrameExtractionOptions &f = opts.frame_opts;
  f.samp_freq = 16000;
  f.frame_shift_ms = 10;
  f.frame_length_ms = 25;
  f.dither = 0;
  f.preemph_coeff = 0;
  f.remove_dc_offset = false;
  f.window_type = "hann";
  f.round_to_power_of_two = false;
  f.snip_edges = false;
  return opts;
}

MelBanksOptions WhisperMelOptions(int32_t dim) {
  MelBanksOptions mel;
  mel.num_bins = dim;
  mel.low_freq = 0;
  mel.high_freq = 0;
  mel.vtln_low = 100;
  mel.vtln_high = -500;
  mel.debug_mel = false;
  mel.htk_mode = false;
  mel.is_librosa = true;
  mel.norm = "slaney";
  mel.slaney_mel_scale = true;
  mel.floor_to_fft_bin = false;
  return mel;
}

}  // namespace

// dft_ reads opts_.frame_opts, which is already valid because opts_ is declared before dft_ and so
// is initialised first.
WhisperFeatureComputer::WhisperFeatureComputer(const WhisperFeatureOptions &opts)
    : opts_(WithWhisperFraming(opts)), dft_(opts_.frame_opts.PaddedWindowSize()) {
  InitLibrosaMelBanks(&banks_, WhisperMelOptions(opts_.dim), opts_.frame_opts);
}

void WhisperFeatureComputer::Compute(const std::vector<float> &signal_frame, float *feature) {
  const int32_t n = opts_.frame_opts.PaddedWindowSize();
  CheckFrameSize(signal_frame, n);
  dft_.Compute(signal_frame.data(), &spectrum_);
  // Power of bins 0 ... n/2, written over the front of the spectrum.
  for (int32_t k = 0; k <= n / 2; ++k) {
    // Doing this in place is sound: step k reads 2k and 2k + 1 before writing k, and earlier steps
    // wrote only indices below k.
    const float re = spectrum_[2 * k];
    const float im = spectrum_[2 * k + 1];
    spectrum_[k] = re * re + im * im;
  }
  banks_.Compute(spectrum_.data(), feature);
}

}  // namespace vornfbank
