/*
 * Turns one whole utterance into one feature matrix. AcceptWaveform takes the only waveform that
 * counts. It scales the samples to the 16-bit range, resamples them when their rate differs from
 * samp_freq, and passes them to ComputeFeatures. That runs MFCC and, when use_pitch is set, the
 * pitch tracker over the full signal. It then joins their columns frame by frame, optionally
 * applies utterance CMVN, and stores the rows in features_. Dim() and NumFrames() stay 0 until
 * that first call.
 */
#include "csrc/fa-feature-extractor.h"

#include <algorithm>
#include <stdexcept>

#include "csrc/log.h"
#include "vorn-native-fbank/csrc/cmvn.h"
#include "vorn-native-fbank/csrc/online-feature.h"
#include "vorn-native-fbank/csrc/pitch.h"
#include "vorn-native-fbank/csrc/resample.h"

namespace trelvo {
namespace {

vornfbank::MfccOptions MfccOptionsOf(const FaFeatureExtractorConfig &c) {
  vornfbank::MfccOptions o;
  o.frame_opts.samp_freq = c.samp_freq;
  o.frame_opts.frame_shift_ms = c.frame_shift_ms;
  o.frame_opts.frame_length_ms = c.frame_length_ms;
  o.frame_opts.dither = c.dither;
  o.frame_opts.snip_edges = c.snip_edges;
  o.frame_opts.preemph_coeff = c.preemph_coeff;
  o.mel_opts.num_bins = c.num_bins;
  o.mel_opts.low_freq = c.low_freq;
  o.mel_opts.high_freq = c.high_freq;
  o.num_ceps = c.num_ceps;
  o.cepstral_lifter = c.cepstral_lifter;
  o.use_energy = c.use_energy;
  o.energy_floor = c.energy_floor;
  o.raw_energy = c.raw_energy;
  return o;
}

// Only rate, frame timing, f0 range, penalty, lag step and snip_edges come from the config. Every
// other pitch setting is fixed here, including a pre-emphasis of 0 whatever the MFCC path uses.
vornfbank::PitchExtractionOptions PitchOptionsOf(const FaFeatureExtractorConfig &c) {
  vornfbank::PitchExtractionOptions o;
  o.samp_freq = c.samp_freq;
  o.frame_shift_ms = c.frame_shift_ms;
  o.frame_length_ms = c.frame_length_ms;
  o.preemph_coeff = 0;
  o.min_f0 = c.min_f0;
  o.max_f0 = c.max_f0;
  o.soft_min_f0 = 10;
  o.penalty_factor = c.penalty_factor;
  o.lowpass_cutoff = 1000;
  o.resample_freq = 4000;
  o.delta_pitch = c.delta_pitch;
  o.nccf_ballast = 7000;
  o.lowpass_filter_width = 1;
  o.upsample_filter_width = 5;
  o.max_frames_latency = 0;
  o.frames_per_chunk = 0;
  o.simulate_first_pass_online = false;
  o.recompute_frame = 500;
  o.nccf_ballast_online = false;
  o.snip_edges = c.snip_edges;
  return o;
}

// The add_ flags keep voicing, normalised log pitch and delta pitch and drop raw log pitch, which
// gives three pitch columns per frame.
vornfbank::ProcessPitchOptions ProcessOptions() {
  vornfbank::ProcessPitchOptions o;
  o.pitch_scale = 2;
  o.pov_scale = 2;
  o.pov_offset = 0;
  o.delta_pitch_scale = 10;
  o.delta_pitch_noise_stddev = 0.005f;
  o.normalization_left_context = 75;
  o.normalization_right_context = 75;
  o.delta_window = 2;
  o.delay = 0;
  o.add_pov_feature = true;
  o.add_normalized_log_pitch = true;
  o.add_delta_pitch = true;
  o.add_raw_log_pitch = false;
  return o;
}

}  // namespace

void FaFeatureExtractor::AcceptWaveform(int32_t sampling_rate, const float *samples, int32_t n) {
  if (input_finished_) {
    TRELVO_LOGE("input already finished; ignoring this AcceptWaveform() call");
    return;
  }
  // The flag is set before any work, so every later call is logged and ignored, even if this one
  // throws.
  input_finished_ = true;
  std::vector<float> scaled(samples, samples + n);
  // Features are computed on samples in the 16-bit integer range: 0.5 becomes 16384.
  for (float &x : scaled) x *= 32768.0f;
  const int32_t target_rate = static_cast<int32_t>(config_.samp_freq);
  if (static_cast<float>(sampling_rate) != config_.samp_freq) {
    TRELVO_LOGE("Creating a resampler:\n   in_sample_rate: %d\n   output_sample_rate: %d\n",
                sampling_rate, target_rate);
    // The cutoff sits just below the Nyquist frequency of the lower rate: 8000 Hz in and 16000 Hz
    // out gives 0.495 × 8000 = 3960 Hz.
    const float cutoff =
        static_cast<float>(std::min(config_.samp_freq, static_cast<float>(sampling_rate)) * 0.495);
    vornfbank::LinearResample resampler(sampling_rate, target_rate, cutoff, 6);
    std::vector<float> resampled;
    resampler.Resample(scaled.data(), static_cast<int32_t>(scaled.size()), &resampled);
    scaled.swap(resampled);
  }
  ComputeFeatures(scaled);
}

void FaFeatureExtractor::ComputeFeatures(const std::vector<float> &samples) {
  const int32_t n = static_cast<int32_t>(samples.size());
  vornfbank::OnlineMfcc mfcc(MfccOptionsOf(config_));
  mfcc.AcceptWaveform(static_cast<float>(static_cast<int32_t>(config_.samp_freq)), samples.data(),
                      n);
  mfcc.InputFinished();
  int32_t num_frames = mfcc.NumFramesReady();
  const int32_t num_ceps = mfcc.Dim();

  // When use_pitch is false the matrix stays empty, so pitch.cols() is 0, feats gets only the
  // cepstral columns and the pitch copy loop does nothing.
  vornfbank::FloatMatrix pitch;
  if (config_.use_pitch) {
    pitch = vornfbank::ComputeAndProcessVornPitch(PitchOptionsOf(config_), ProcessOptions(),
                                                  samples.data(), n);
    // The two trackers can disagree by a frame at the end (559 samples at 16 kHz give one
    // MFCC frame and two pitch frames): keep the frames both have.
    num_frames = std::min(num_frames, static_cast<int32_t>(pitch.rows()));
  }

  // Each row holds the mfcc.Dim() cepstral values followed by the pitch columns of the same frame.
  // Extra frames from the longer tracker are dropped.
  vornfbank::FloatMatrix feats(num_frames, num_ceps + pitch.cols());
  for (int32_t f = 0; f < num_frames; ++f) {
    const float *row = mfcc.GetFrame(f);
    for (int32_t d = 0; d < num_ceps; ++d) feats(f, d) = row[d];
    for (Eigen::Index d = 0; d < pitch.cols(); ++d) feats(f, num_ceps + d) = pitch(f, d);
  }
  // dim_ is set even when num_frames is 0; features_ then ends up empty and NumFrames() gives 0.
  dim_ = static_cast<int32_t>(feats.cols());

  // An utterance too short for one frame has nothing to normalise.
  if (config_.apply_cmvn && num_frames > 0) {
    if (dim_ <= 0) throw std::invalid_argument("dim must be > 0");
    // The accumulators are zeroed and then filled from this utterance's frames only, so the
    // normalisation uses its own statistics.
    vornfbank::DoubleMatrix stats = vornfbank::DoubleMatrix::Zero(2, dim_ + 1);
    vornfbank::AccCmvnStats(feats, &stats);
    vornfbank::ApplyCmvnInPlace(stats, vornfbank::CmvnOptions{}, &feats);
  }
  features_.assign(feats.data(), feats.data() + feats.size());
}

}  // namespace trelvo
