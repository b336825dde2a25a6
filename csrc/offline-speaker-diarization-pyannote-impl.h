// The diarization pipeline over a pyannote-style segmentation model: overlapping windows
// through the segmentation network, powerset decoding, one speaker embedding per
// single-speaker region, clustering, and segments from the relabelled activity.
#ifndef TRELVO_CSRC_OFFLINE_SPEAKER_DIARIZATION_PYANNOTE_IMPL_H_
#define TRELVO_CSRC_OFFLINE_SPEAKER_DIARIZATION_PYANNOTE_IMPL_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "csrc/fast-clustering.h"
#include "csrc/offline-speaker-diarization-impl.h"
#include "csrc/offline-speaker-segmentation-pyannote-model.h"
#include "csrc/speaker-activity.h"
#include "csrc/speaker-embedding-extractor-impl.h"

namespace trelvo {

class OfflineSpeakerDiarizationPyannoteImpl : public OfflineSpeakerDiarizationImpl {
 public:
  // Loads both models; fatal when the embedding model's kind is not recognised.
  explicit OfflineSpeakerDiarizationPyannoteImpl(const OfflineSpeakerDiarizationConfig &config);
  ~OfflineSpeakerDiarizationPyannoteImpl() override;

  int32_t SampleRate() const override;
  void SetConfig(const OfflineSpeakerDiarizationConfig &config) override;
  OfflineSpeakerDiarizationResult Process(const float *audio, int32_t n,
                                          const OfflineSpeakerDiarizationProgressCallback &callback,
                                          void *arg) const override;

 private:
  // Embeddings of the regions and the positions (into the region list) of the kept ones.
  struct Embeddings {
    FloatMatrix rows;
    std::vector<int32_t> valid_indexes;
  };

  // One frames x classes score matrix per window; none when n <= 0.
  std::vector<FloatMatrix> RunSpeakerSegmentationModel(const float *audio, int32_t n) const;
  FloatMatrix RunWindow(const float *samples) const;
  // Fatal when a window's output does not fit the model's metadata.
  void CheckWindowOutput(const std::vector<int64_t> &shape) const;

  Embeddings ComputeEmbeddings(const float *audio, int32_t n, const SpeakerRegions &regions,
                               const OfflineSpeakerDiarizationProgressCallback &callback,
                               void *arg) const;

  void LogTotal(double total_seconds, int32_t n) const;

  OfflineSpeakerDiarizationConfig config_;
  OfflineSpeakerSegmentationPyannoteModel segmentation_model_;
  std::unique_ptr<SpeakerEmbeddingExtractorImpl> embedding_extractor_;
  std::unique_ptr<FastClustering> clustering_;
  Int32Matrix powerset_mapping_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_SPEAKER_DIARIZATION_PYANNOTE_IMPL_H_
