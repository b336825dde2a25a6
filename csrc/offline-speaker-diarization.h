// The diarizer of trelvo-offline-speaker-diarization: its configuration (segmentation and
// embedding models, clustering, segment durations) and the object that finds who spoke
// when in a waveform. `main` builds one and calls Process once.
#ifndef TRELVO_CSRC_OFFLINE_SPEAKER_DIARIZATION_H_
#define TRELVO_CSRC_OFFLINE_SPEAKER_DIARIZATION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "csrc/fast-clustering-config.h"
#include "csrc/offline-speaker-diarization-result.h"
#include "csrc/offline-speaker-segmentation-model-config.h"
#include "csrc/parse-options.h"
#include "csrc/speaker-embedding-extractor-config.h"

namespace trelvo {

struct OfflineSpeakerDiarizationConfig {
  OfflineSpeakerSegmentationModelConfig segmentation;
  SpeakerEmbeddingExtractorConfig embedding;
  FastClusteringConfig clustering;
  float min_duration_on = 0.3f;   // seconds; a segment not longer than this is dropped
  float min_duration_off = 0.5f;  // seconds; same-speaker gaps up to this are closed

  void Register(ParseOptions *po);
  bool Validate() const;
  std::string ToString() const;
};

// Called with (processed, total, arg) as the pipeline goes; the result is ignored.
using OfflineSpeakerDiarizationProgressCallback =
    std::function<int32_t(int32_t processed, int32_t total, void *arg)>;

class OfflineSpeakerDiarizationImpl;

class OfflineSpeakerDiarization {
 public:
  // Loads both models; fatal when they cannot be used.
  explicit OfflineSpeakerDiarization(const OfflineSpeakerDiarizationConfig &config);
  ~OfflineSpeakerDiarization();

  // The sample rate the input must have (the segmentation model's).
  int32_t SampleRate() const;

  // Replaces the clustering settings; other settings are kept.
  void SetConfig(const OfflineSpeakerDiarizationConfig &config);

  OfflineSpeakerDiarizationResult Process(
      const float *audio, int32_t n,
      const OfflineSpeakerDiarizationProgressCallback &callback = nullptr,
      void *arg = nullptr) const;

 private:
  std::unique_ptr<OfflineSpeakerDiarizationImpl> impl_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_SPEAKER_DIARIZATION_H_
