// Speaker embeddings with a NeMo model: librosa-style log mel features sized by the
// model's metadata, optional per-feature normalisation, features fed as [1, D, T] with
// their length.
#ifndef TRELVO_CSRC_SPEAKER_EMBEDDING_EXTRACTOR_NEMO_IMPL_H_
#define TRELVO_CSRC_SPEAKER_EMBEDDING_EXTRACTOR_NEMO_IMPL_H_

#include <memory>
#include <vector>

#include "csrc/speaker-embedding-extractor-impl.h"
#include "csrc/speaker-embedding-extractor-nemo-model.h"

namespace trelvo {

class SpeakerEmbeddingExtractorNeMoImpl : public SpeakerEmbeddingExtractorImpl {
 public:
  explicit SpeakerEmbeddingExtractorNeMoImpl(const SpeakerEmbeddingExtractorConfig &config);

  int32_t Dim() const override;
  std::unique_ptr<OnlineStream> CreateStream() const override;
  std::vector<float> Compute(OnlineStream *s) const override;

 private:
  std::unique_ptr<SpeakerEmbeddingExtractorNeMoModel> model_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_SPEAKER_EMBEDDING_EXTRACTOR_NEMO_IMPL_H_
