/*
 * Wraps one loaded embedding model. A stream uses the shared fbank settings with the model's
 * sample rate and sample normalisation. Compute takes the stream's unconsumed frames, may apply
 * global mean normalisation, runs the model once and returns the embedding.
 */
#include "csrc/speaker-embedding-extractor-general-impl.h"

namespace trelvo {

SpeakerEmbeddingExtractorGeneralImpl::SpeakerEmbeddingExtractorGeneralImpl(
    const SpeakerEmbeddingExtractorConfig &config)
    : model_(std::make_unique<SpeakerEmbeddingExtractorModel>(config)) {}

int32_t SpeakerEmbeddingExtractorGeneralImpl::Dim() const {
  return model_->GetMetaData().output_dim;
}

std::unique_ptr<OnlineStream> SpeakerEmbeddingExtractorGeneralImpl::CreateStream() const {
  const SpeakerEmbeddingExtractorModelMetaData &meta = model_->GetMetaData();
  FeatureExtractorConfig c = EmbeddingFeatureConfig();
  c.sampling_rate = meta.sample_rate;
  // A nonzero metadata flag turns sample normalisation on.
  c.normalize_samples = meta.normalize_samples != 0;
  return std::make_unique<OnlineStream>(c);
}

std::vector<float> SpeakerEmbeddingExtractorGeneralImpl::Compute(OnlineStream *s) const {
  Features features;
  if (!TakeFrames(s, model_->GetMetaData().feature_normalize_type, "global-mean",
                  ApplyGlobalMeanNormalization, &features)) {
    // No frames yield an empty embedding; TakeFrames has already logged.
    return {};
  }
  // The tensor points into features' values, which stay alive until model_->Compute returns.
  return EmbeddingFromOutput(model_->Compute(features.AsTensor()));
}

}  // namespace trelvo
