#include "csrc/speaker-embedding-extractor-nemo-impl.h"

#include <array>
#include <utility>

#include "csrc/log.h"
#include "csrc/onnx-utils.h"

namespace trelvo {

SpeakerEmbeddingExtractorNeMoImpl::SpeakerEmbeddingExtractorNeMoImpl(
    const SpeakerEmbeddingExtractorConfig &config)
    : model_(std::make_unique<SpeakerEmbeddingExtractorNeMoModel>(config)) {}

int32_t SpeakerEmbeddingExtractorNeMoImpl::Dim() const { return model_->GetMetaData().output_dim; }

std::unique_ptr<OnlineStream> SpeakerEmbeddingExtractorNeMoImpl::CreateStream() const {
  const SpeakerEmbeddingExtractorNeMoModelMetaData &meta = model_->GetMetaData();
  FeatureExtractorConfig c;
  c.sampling_rate = meta.sample_rate;
  c.feature_dim = meta.feat_dim;
  c.low_freq = 0;
  c.high_freq = -400;
  c.dither = 0;
  c.normalize_samples = true;
  c.snip_edges = true;
  c.frame_shift_ms = static_cast<float>(meta.window_stride_ms);
  c.frame_length_ms = static_cast<float>(meta.window_size_ms);
  c.is_librosa = true;
  c.remove_dc_offset = false;
  c.preemph_coeff = 0.97f;
  c.window_type = meta.window_type;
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

std::vector<float> SpeakerEmbeddingExtractorNeMoImpl::Compute(OnlineStream *s) const {
  std::vector<float> features;
  int32_t num_frames = 0;
  if (!TakeFrames(s, &features, &num_frames)) return {};
  const int32_t dim = static_cast<int32_t>(features.size()) / num_frames;

  const std::string &normalize_type = model_->GetMetaData().feature_normalize_type;
  if (normalize_type == "per_feature") {
    ApplyPerFeatureNormalization(features.data(), num_frames, dim);
  } else if (!normalize_type.empty()) {
    TRELVO_FATAL("Unsupported feature_normalize_type: %s", normalize_type.c_str());
  }

  const auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  const std::array<int64_t, 3> shape = {1, num_frames, dim};
  Ort::Value x = Ort::Value::CreateTensor(memory, features.data(), features.size(), shape.data(),
                                          shape.size());
  Ort::Value transposed = SwapLastTwoAxes(model_->Allocator(), &x);
  x = Ort::Value{nullptr};

  int64_t length = num_frames;
  const std::array<int64_t, 1> length_shape = {1};
  Ort::Value x_length =
      Ort::Value::CreateTensor(memory, &length, 1, length_shape.data(), length_shape.size());
  return EmbeddingFromOutput(model_->Compute(std::move(transposed), std::move(x_length)));
}

}  // namespace trelvo
