// The streaming feature front end of the diarization program: picks one frame computer
// (STFT log-mel, fbank, MFCC, whisper-style or raw frames) from a FeatureExtractorConfig,
// scales and resamples the input as configured, and hands out frames by index, dropping
// the older ones as it goes. OnlineStream owns one; all of it is guarded by a mutex.
#ifndef TRELVO_CSRC_FEATURE_EXTRACTOR_H_
#define TRELVO_CSRC_FEATURE_EXTRACTOR_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "csrc/feature-extractor-config.h"

namespace trelvo {

class FeatureExtractor {
 public:
  explicit FeatureExtractor(const FeatureExtractorConfig &config);
  ~FeatureExtractor();

  // Samples in [-1, 1) at any rate; a rate other than the configured one is resampled,
  // and must stay the same for the life of the extractor.
  void AcceptWaveform(int32_t sampling_rate, const float *waveform, int32_t n);
  void InputFinished();

  // Frames computed so far, including those already dropped.
  int32_t NumFramesReady() const;

  // n x FeatureDim() values of frames frame_index ...; except for the STFT computer,
  // start indices must not decrease and every frame before frame_index is dropped.
  std::vector<float> GetFrames(int32_t frame_index, int32_t n);

  int32_t FeatureDim() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_FEATURE_EXTRACTOR_H_
