// Feature settings of one stream, shared by trelvo-offline (OfflineStream) and the
// speaker-diarization program (its FeatureExtractor). Only the first five fields are
// command-line options; recognizers set the rest for their model family.
#ifndef TRELVO_CSRC_FEATURE_EXTRACTOR_CONFIG_H_
#define TRELVO_CSRC_FEATURE_EXTRACTOR_CONFIG_H_

#include <cstdint>
#include <string>

namespace vornfbank {
struct FrameExtractionOptions;
struct MelBanksOptions;
}  // namespace vornfbank

namespace trelvo {

class ParseOptions;

struct FeatureExtractorConfig {
  int32_t sampling_rate = 16000;
  int32_t feature_dim = 80;  // number of mel bins
  float low_freq = 20;
  float high_freq = -400;  // <= 0: offset from the Nyquist frequency
  float dither = 0;
  // false: samples are multiplied by 32768 before features are computed
  bool normalize_samples = true;
  bool snip_edges = false;
  float frame_shift_ms = 10;
  float frame_length_ms = 25;
  bool is_librosa = false;  // librosa-style mel filters
  bool remove_dc_offset = true;
  float preemph_coeff = 0.97f;
  std::string window_type = "povey";
  // "" none; "per_feature": per-feature normalisation when a stream hands out frames
  std::string normalize_type;
  int32_t num_ceps = 13;   // MFCC only
  bool use_energy = true;  // MFCC only
  bool is_mfcc = false;
  bool is_whisper = false;      // diarization only: whisper-style log-mel features
  bool use_raw_frames = false;  // diarization only: raw framed samples as features
  bool round_to_power_of_two = true;
  int32_t use_stft = 0;  // diarization only: non-zero selects STFT-based log-mel features

  void Register(ParseOptions *po);
  std::string ToString() const;
};

// Writes the frame and mel settings of `config` into the feature library's records, as
// fbank and MFCC streams of both programs take them.
void CopyFrameAndMelOptions(const FeatureExtractorConfig &config,
                            vornfbank::FrameExtractionOptions *frame,
                            vornfbank::MelBanksOptions *mel);

}  // namespace trelvo

#endif  // TRELVO_CSRC_FEATURE_EXTRACTOR_CONFIG_H_
