/*
 * Exposes five FeatureExtractorConfig fields as command-line options and prints the config. It
 * also copies the frame and mel settings into the vornfbank option records that fbank and MFCC
 * computations take.
 */
#include "csrc/feature-extractor-config.h"

#include "csrc/config-text.h"
#include "csrc/parse-options.h"
#include "vorn-native-fbank/csrc/feature-window.h"
#include "vorn-native-fbank/csrc/mel-computations.h"

namespace trelvo {

void FeatureExtractorConfig::Register(ParseOptions *po) {
  po->Register("sample-rate", &sampling_rate,
               "Sampling rate of the input waveform. Note: You can have a different sample "
               "rate for the input waveform. We will do resampling inside the feature extractor");
  po->Register("feat-dim", &feature_dim,
               "Feature dimension. Must match the one expected by the model. Not used by "
               "whisper and CED models");
  po->Register("low-freq", &low_freq, "Low cutoff frequency for mel bins");
  po->Register("high-freq", &high_freq,
               "High cutoff frequency for mel bins (if <= 0, offset from Nyquist)");
  po->Register("dither", &dither,
               "Dithering constant (0.0 means no dither). By default the audio samples are in "
               "range [-1,+1], so 0.00003 is a good value, equivalent to the default 1.0 from "
               "vorn");
}

std::string FeatureExtractorConfig::ToString() const {
  // normalize_samples and snip_edges are printed too, though neither is registered as an option.
  return RecordText(
      "FeatureExtractorConfig",
      {Field("sampling_rate", sampling_rate), Field("feature_dim", feature_dim),
       Field("low_freq", low_freq), Field("high_freq", high_freq), Field("dither", dither),
       Field("normalize_samples", normalize_samples), Field("snip_edges", snip_edges)});
}

void CopyFrameAndMelOptions(const FeatureExtractorConfig &config,
                            vornfbank::FrameExtractionOptions *frame,
                            vornfbank::MelBanksOptions *mel) {
  // The integer rate becomes the float the frame options hold.
  frame->samp_freq = static_cast<float>(config.sampling_rate);
  frame->frame_shift_ms = config.frame_shift_ms;
  frame->frame_length_ms = config.frame_length_ms;
  frame->dither = config.dither;
  frame->preemph_coeff = config.preemph_coeff;
  frame->remove_dc_offset = config.remove_dc_offset;
  frame->window_type = config.window_type;
  frame->round_to_power_of_two = config.round_to_power_of_two;
  frame->snip_edges = config.snip_edges;
  // feature_dim is the number of mel bins. num_ceps, use_energy and the other fields not listed
  // here are not copied.
  mel->num_bins = config.feature_dim;
  mel->low_freq = config.low_freq;
  // A high_freq of 0 or below passes through unchanged as an offset from Nyquist: -400 at 16 kHz
  // means 7600 Hz.
  mel->high_freq = config.high_freq;
  mel->is_librosa = config.is_librosa;
}

}  // namespace trelvo
