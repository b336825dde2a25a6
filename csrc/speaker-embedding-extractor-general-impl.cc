#include "csrc/speaker-embedding-extractor-general-impl.h"

#include <array>
#include <utility>

#include "csrc/log.h"

namespace trelvo {

SpeakerEmbeddingExtractorGeneralImpl::SpeakerEmbeddingExtractorGeneralImpl(
    const SpeakerEmbeddingExtractorConfig &config)
    : model_(std::make_unique<SpeakerEmbeddingExtractorModel>(config)) {}

int32_t SpeakerEmbeddingExtractorGeneralImpl::Dim() const {
  return model_->GetMetaData().output_dim;
}

std::unique_ptr<OnlineStream> SpeakerEmbeddingExtractorGeneralImpl::CreateStream() const {
  const SpeakerEmbeddingExtractorModelMetaData &meta = model_->GetMetaData();
  FeatureExtractorConfig c;
  c.sampling_rate = meta.sample_rate;
  c.feature_dim = 80;
  c.low_freq = 20;
  c.high_freq = -400;
  c.dither = 0;
  c.normalize_samples = meta.normalize_samples != 0;
  c.snip_edges = false;
  c.frame_shift_ms = 10;
  c.frame_length_ms = 25;
  c.is_librosa = false;
  c.remove_dc_offset = true;
  c.preemph_coeff = 0.97f;
  c.window_type = "povey";
  c.normalize_type = "";
  c.num_ceps = 13;
  c.use_energy = true;
  c.is_mfcc = false;
  c.is_whisper = false;
  c.use_raw_frames = false;
  c.round_to_power_of_two = true;
  c.use_stft = 0;
  return std::make_unique<OnlineStream>(c);
}

std::vector<float> SpeakerEmbeddingExtractorGeneralImpl::Compute(OnlineStream *s) const {
  std::vector<float> features;
  int32_t num_frames = 0;
  if (!TakeFrames(s, &features, &num_frames)) return {};
  const int32_t dim = static_cast<int32_t>(features.size()) / num_frames;

  const std::string &normalize_type = model_->GetMetaData().feature_normalize_type;
  if (normalize_type == "global-mean") {
    ApplyGlobalMeanNormalization(features.data(), num_frames, dim);
  } else if (!normalize_type.empty()) {
    TRELVO_FATAL("Unsupported feature_normalize_type: %s", normalize_type.c_str());
  }

  const auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  const std::array<int64_t, 3> shape = {1, num_frames, dim};
  Ort::Value x = Ort::Value::CreateTensor(memory, features.data(), features.size(), shape.data(),
                                          shape.size());
  return EmbeddingFromOutput(model_->Compute(std::move(x)));
}

}  // namespace trelvo
