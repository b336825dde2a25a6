// MFCC features of a whole utterance, optionally joined by three pitch features per frame
// (voicing, normalised log pitch, delta pitch) and mean-normalised over the utterance. A
// self-contained front end: one utterance in, one feature matrix out.
#ifndef TRELVO_CSRC_FA_FEATURE_EXTRACTOR_H_
#define TRELVO_CSRC_FA_FEATURE_EXTRACTOR_H_

#include <cstdint>
#include <vector>

namespace trelvo {

struct FaFeatureExtractorConfig {
  float samp_freq = 16000;      // feature sampling rate, Hz
  float frame_shift_ms = 10;    // frame shift
  float frame_length_ms = 25;   // frame length
  bool snip_edges = true;       // frame placement (MFCC and pitch)
  float dither = 0;             // MFCC dither
  bool use_energy = false;      // MFCC energy in place of C0
  float energy_floor = 0;       // MFCC energy floor
  bool raw_energy = true;       // MFCC raw energy
  int32_t num_bins = 23;        // mel bins
  int32_t num_ceps = 13;        // cepstra
  float cepstral_lifter = 22;   // lifter coefficient
  float low_freq = 20;          // mel low edge
  float high_freq = 0;          // mel high edge
  float preemph_coeff = 0.97f;  // MFCC pre-emphasis
  bool use_pitch = true;        // append pitch features
  float min_f0 = 50;            // pitch search range, low end, Hz
  float max_f0 = 400;           // pitch search range, high end, Hz
  float delta_pitch = 0.005f;   // relative step of the pitch lag grid
  float penalty_factor = 0.1f;  // pitch-jump penalty weight
  bool apply_cmvn = true;       // subtract the utterance mean of every column
};

class FaFeatureExtractor {
 public:
  explicit FaFeatureExtractor(const FaFeatureExtractorConfig &config) : config_(config) {}

  // Computes all features of n samples in [-1, 1); only the first call counts.
  void AcceptWaveform(int32_t sampling_rate, const float *samples, int32_t n);

  int32_t Dim() const { return dim_; }
  int32_t NumFrames() const { return dim_ > 0 ? static_cast<int32_t>(features_.size()) / dim_ : 0; }
  // NumFrames() x Dim() values, row by row.
  const std::vector<float> &Features() const { return features_; }

 private:
  void ComputeFeatures(const std::vector<float> &samples);

  FaFeatureExtractorConfig config_;
  bool input_finished_ = false;
  int32_t dim_ = 0;
  std::vector<float> features_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_FA_FEATURE_EXTRACTOR_H_
