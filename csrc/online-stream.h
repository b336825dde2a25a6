// The feature stream of one speaker region: the diarization pipeline feeds it the
// region's samples, the speaker embedding extractor reads its frames and records how
// many it has consumed. Operations that touch the features hold the stream's mutex.
#ifndef TRELVO_CSRC_ONLINE_STREAM_H_
#define TRELVO_CSRC_ONLINE_STREAM_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "csrc/feature-extractor-config.h"

namespace trelvo {

class OnlineStream {
 public:
  explicit OnlineStream(const FeatureExtractorConfig &config);
  virtual ~OnlineStream();

  void AcceptWaveform(int32_t sampling_rate, const float *waveform, int32_t n);
  void InputFinished();
  int32_t NumFramesReady() const;
  std::vector<float> GetFrames(int32_t frame_index, int32_t n);

  // Frames already consumed by the embedding extractor (not guarded by the mutex).
  int32_t ProcessedFrames() const;
  void SetProcessedFrames(int32_t n);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_ONLINE_STREAM_H_
