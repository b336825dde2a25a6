/*
 * Runs a NeMo EncDecCTC network on [N, C, T] features, transposing from [N, T, C] when Forward is
 * used, and returns its first output with per-utterance lengths. The constructor reads the
 * vocabulary size, subsampling factor, normalisation type and GigaAM flag from the metadata. The
 * output lengths are the input lengths divided by the subsampling factor, then capped at the
 * network's frame count.
 */
#include "csrc/offline-nemo-enc-dec-ctc-model.h"

#include <algorithm>
#include <utility>

#include "csrc/onnx-utils.h"

namespace trelvo {

OfflineNemoEncDecCtcModel::OfflineNemoEncDecCtcModel(const OfflineModelConfig &config)
    : OfflineCtcModelFamily(config, config.nemo_ctc.model, 1) {
  vocab_size_ = ReadInt("vocab_size");
  ReadSubsamplingFactor();
  normalize_type_ = ReadOptionalString("normalize_type");
  // The metadata value "NA" means no normalisation, which FeatureNormalizationMethod reports as an
  // empty string.
  if (normalize_type_ == "NA") normalize_type_.clear();
  is_giga_am_ = ReadInt("is_giga_am", 0);
}

std::vector<Ort::Value> OfflineNemoEncDecCtcModel::Forward(Ort::Value features,
                                                           Ort::Value features_length) {
  return ForwardChannelsFirst(SwapLastTwoAxes(Allocator(), &features), std::move(features_length));
}

std::vector<Ort::Value> OfflineNemoEncDecCtcModel::ForwardChannelsFirst(
    Ort::Value features, Ort::Value features_length) {
  const std::vector<int64_t> shape = features_length.GetTensorTypeAndShapeInfo().GetShape();
  Ort::Value out_length =
      Ort::Value::CreateTensor<int64_t>(Allocator(), shape.data(), shape.size());
  const int64_t n = out_length.GetTensorTypeAndShapeInfo().GetElementCount();
  const int64_t *in = features_length.GetTensorData<int64_t>();
  int64_t *out = out_length.GetTensorMutableData<int64_t>();
  // The division happens before Run because features_length is moved into it. For example, length
  // 1001 with factor 4 gives 250, since integer division truncates.
  for (int64_t i = 0; i < n; ++i) out[i] = in[i] / subsampling_factor_;

  std::vector<Ort::Value> outputs = Run(std::move(features), std::move(features_length));

  // The network's own frame count can be smaller than length / factor (a convolution
  // front end without padding, for example).
  const int64_t num_out_frames = NumOutputFrames(outputs[0]);
  for (int64_t i = 0; i < n; ++i) out[i] = std::clamp<int64_t>(out[i], 0, num_out_frames);

  std::vector<Ort::Value> ans;
  ans.push_back(std::move(outputs[0]));
  ans.push_back(std::move(out_length));
  return ans;
}

}  // namespace trelvo
