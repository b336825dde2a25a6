/*
 * Computes a speaker embedding with a NeMo model. CreateStream builds a feature stream whose rate,
 * mel bins and window come from the model's metadata. Compute takes the stream's frames,
 * optionally normalises them per feature, transposes them to [1, D, T] and runs the model with the
 * frame count as a second input.
 */
#include "csrc/speaker-embedding-extractor-nemo-impl.h"

#include <array>
#include <utility>

#include "csrc/onnx-utils.h"

namespace trelvo {

SpeakerEmbeddingExtractorNeMoImpl::SpeakerEmbeddingExtractorNeMoImpl(
    const SpeakerEmbeddingExtractorConfig &config)
    : model_(std::make_unique<SpeakerEmbeddingExtractorNeMoModel>(config)) {}

int32_t SpeakerEmbeddingExtractorNeMoImpl::Dim() const { return model_->GetMetaData().output_dim; }

std::unique_ptr<OnlineStream> SpeakerEmbeddingExtractorNeMoImpl::CreateStream() const {
  const SpeakerEmbeddingExtractorNeMoModelMetaData &meta = model_->GetMetaData();
  // Librosa-style framing with snipped edges and no DC removal; window_size_ms 25 and
  // window_stride_ms 10 at 16000 Hz give 400-sample frames every 160 samples.
  FeatureExtractorConfig c = EmbeddingFeatureConfig();
  c.sampling_rate = meta.sample_rate;
  c.feature_dim = meta.feat_dim;
  c.low_freq = 0;
  c.snip_edges = true;
  c.frame_shift_ms = static_cast<float>(meta.window_stride_ms);
  c.frame_length_ms = static_cast<float>(meta.window_size_ms);
  c.is_librosa = true;
  c.remove_dc_offset = false;
  c.window_type = meta.window_type;
  return std::make_unique<OnlineStream>(c);
}

std::vector<float> SpeakerEmbeddingExtractorNeMoImpl::Compute(OnlineStream *s) const {
  Features features;
  // "per_feature" is the one normalisation type this family accepts, applied by
  // ApplyPerFeatureNormalization; when no frames can be taken the result is an empty vector.
  if (!TakeFrames(s, model_->GetMetaData().feature_normalize_type, "per_feature",
                  ApplyPerFeatureNormalization, &features)) {
    return {};
  }
  // The model takes [1, dim, frames] and the number of frames.
  Ort::Value transposed{nullptr};
  {
    // x lives only inside this block; the model gets the tensor built with the model's allocator.
    const Ort::Value x = features.AsTensor();
    transposed = SwapLastTwoAxes(model_->Allocator(), &x);
  }
  // CreateTensor wraps the address of length without copying, so this local must stay alive until
  // Compute has run, which it does here.
  int64_t length = features.num_frames;
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  const std::array<int64_t, 1> length_shape = {1};
  Ort::Value x_length =
      Ort::Value::CreateTensor(memory, &length, 1, length_shape.data(), length_shape.size());
  return EmbeddingFromOutput(model_->Compute(std::move(transposed), std::move(x_length)));
}

}  // namespace trelvo
