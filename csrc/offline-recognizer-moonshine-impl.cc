/*
 * Runs first-generation Moonshine networks on one tensor of samples: the preprocessor makes
 * features, and the encoder takes them with their frame count. The greedy-search decoder then
 * reads the encoder output. The model is loaded in the initializer list; the body checks the
 * decoding method before it builds the decoder over model_.
 */
#include "csrc/offline-recognizer-moonshine-impl.h"

#include <utility>

#include "csrc/offline-moonshine-greedy-search-decoder.h"
#include "csrc/onnx-utils.h"

namespace trelvo {

OfflineRecognizerMoonshineImpl::OfflineRecognizerMoonshineImpl(
    const OfflineRecognizerConfig &config)
    : OfflineRecognizerMoonshineCommon(config),
      model_(std::make_unique<OfflineMoonshineModel>(config_.model_config)) {
  CheckDecodingMethod();
  // model_ is declared before decoder_, so the decoder, which keeps the model's pointer, is
  // destroyed first.
  decoder_ = std::make_unique<OfflineMoonshineGreedySearchDecoder>(model_.get());
}

OfflineRecognizerMoonshineImpl::~OfflineRecognizerMoonshineImpl() = default;

std::vector<OfflineMoonshineDecoderResult> OfflineRecognizerMoonshineImpl::Decode(
    Ort::Value samples) const {
  Ort::Value features = model_->ForwardPreprocessor(std::move(samples));
  // The encoder is told the number of feature frames.
  auto num_frames = static_cast<int32_t>(features.GetTensorTypeAndShapeInfo().GetShape()[1]);
  Ort::Value encoder_out =
      model_->ForwardEncoder(std::move(features), TensorOver(&num_frames, {1}));
  return decoder_->Decode(std::move(encoder_out));
}

}  // namespace trelvo
