// The speaker embedding network of the WeSpeaker and 3D-Speaker families: loads the
// model, reads and checks its metadata, and maps a feature block [1, T, D] to the
// embedding. Owned by SpeakerEmbeddingExtractorGeneralImpl.
#ifndef TRELVO_CSRC_SPEAKER_EMBEDDING_EXTRACTOR_MODEL_H_
#define TRELVO_CSRC_SPEAKER_EMBEDDING_EXTRACTOR_MODEL_H_

#include <cstdint>
#include <memory>
#include <string>

#include "csrc/speaker-embedding-extractor-config.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

struct SpeakerEmbeddingExtractorModelMetaData {
  int32_t output_dim = 0;              // length of the embedding
  int32_t sample_rate = 0;             // rate the features are computed at
  int32_t normalize_samples = 1;       // 0: features of samples scaled to the 16-bit range
  std::string language;                // kept, not used
  std::string feature_normalize_type;  // "" or "global-mean"
};

class SpeakerEmbeddingExtractorModel {
 public:
  // Fatal on missing or invalid metadata or a "framework" of another family.
  explicit SpeakerEmbeddingExtractorModel(const SpeakerEmbeddingExtractorConfig &config);
  ~SpeakerEmbeddingExtractorModel();

  const SpeakerEmbeddingExtractorModelMetaData &GetMetaData() const;

  // x: float32 [1, T, D]; returns the network's first output.
  Ort::Value Compute(Ort::Value x) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_SPEAKER_EMBEDDING_EXTRACTOR_MODEL_H_
