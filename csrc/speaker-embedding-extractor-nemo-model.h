// The speaker embedding network of the NeMo family: loads the model, reads and checks its
// metadata (feature sizes and window), and maps features [1, D, T] with their length to
// the embedding. Owned by SpeakerEmbeddingExtractorNeMoImpl.
#ifndef TRELVO_CSRC_SPEAKER_EMBEDDING_EXTRACTOR_NEMO_MODEL_H_
#define TRELVO_CSRC_SPEAKER_EMBEDDING_EXTRACTOR_NEMO_MODEL_H_

#include <cstdint>
#include <memory>
#include <string>

#include "csrc/speaker-embedding-extractor-config.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

struct SpeakerEmbeddingExtractorNeMoModelMetaData {
  int32_t output_dim = 0;
  int32_t feat_dim = 0;  // mel bins
  int32_t sample_rate = 0;
  int32_t window_size_ms = 0;          // frame length
  int32_t window_stride_ms = 0;        // frame shift
  std::string language;                // kept, not used
  std::string feature_normalize_type;  // "" or "per_feature"
  std::string window_type = "povey";
};

class SpeakerEmbeddingExtractorNeMoModel {
 public:
  // Fatal on missing or invalid metadata, a "framework" other than "nemo", or a model
  // with fewer than two inputs or outputs.
  explicit SpeakerEmbeddingExtractorNeMoModel(const SpeakerEmbeddingExtractorConfig &config);
  ~SpeakerEmbeddingExtractorNeMoModel();

  const SpeakerEmbeddingExtractorNeMoModelMetaData &GetMetaData() const;
  OrtAllocator *Allocator() const;

  // x: float32 [1, D, T], x_length: int64 [1] holding T; returns the second output.
  Ort::Value Compute(Ort::Value x, Ort::Value x_length) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_SPEAKER_EMBEDDING_EXTRACTOR_NEMO_MODEL_H_
