// Speaker embeddings with a WeSpeaker or 3D-Speaker model: 80-bin log mel fbank
// features, optional global mean normalisation, one network run per region.
#ifndef TRELVO_CSRC_SPEAKER_EMBEDDING_EXTRACTOR_GENERAL_IMPL_H_
#define TRELVO_CSRC_SPEAKER_EMBEDDING_EXTRACTOR_GENERAL_IMPL_H_

#include <memory>
#include <vector>

#include "csrc/speaker-embedding-extractor-impl.h"
#include "csrc/speaker-embedding-extractor-model.h"

namespace trelvo {

class SpeakerEmbeddingExtractorGeneralImpl : public SpeakerEmbeddingExtractorImpl {
 public:
  explicit SpeakerEmbeddingExtractorGeneralImpl(const SpeakerEmbeddingExtractorConfig &config);

  int32_t Dim() const override;
  std::unique_ptr<OnlineStream> CreateStream() const override;
  std::vector<float> Compute(OnlineStream *s) const override;

 private:
  std::unique_ptr<SpeakerEmbeddingExtractorModel> model_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_SPEAKER_EMBEDDING_EXTRACTOR_GENERAL_IMPL_H_
