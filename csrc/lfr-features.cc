/*
 * Turns the fbank frames of several streams into one zero-padded batch of stacked, normalised
 * low-frame-rate features, and checks normalisation lists and score tensors. BuildLfrBatch first
 * checks the window settings and works out each stream's stacked length. PadSequence then
 * allocates the batch and calls back once per stream to stack and normalise straight into it.
 */
#include "csrc/lfr-features.h"

#include <algorithm>
#include <string>

#include "csrc/lfr.h"
#include "csrc/log.h"
#include "csrc/onnx-utils.h"
#include "csrc/pad-sequence.h"

namespace trelvo {

void NormalizeLfrFeatures(const std::vector<float> &neg_mean, const std::vector<float> &inv_stddev,
                          float *values, size_t count) {
  const size_t dim = neg_mean.size();
  if (dim == 0) return;
  // Integer division: with count 5 and K 2, rows is 2 and the fifth value stays as it was.
  const size_t rows = count / dim;
  for (size_t r = 0; r < rows; ++r, values += dim) {
    for (size_t k = 0; k < dim; ++k) values[k] = (values[k] + neg_mean[k]) * inv_stddev[k];
  }
}

void CheckLfrNormalization(const char *model, const std::vector<float> &neg_mean,
                           const std::vector<float> &inv_stddev, int32_t window_size,
                           int32_t feat_dim) {
  // The product is taken in 64 bits, so two int32 values cannot overflow it.
  const int64_t dim = static_cast<int64_t>(window_size) * feat_dim;
  if (static_cast<int64_t>(neg_mean.size()) != dim ||
      static_cast<int64_t>(inv_stddev.size()) != dim) {
    TRELVO_FATAL(
        "The %s model's neg_mean has %zu values and its inv_stddev %zu; its features have %lld "
        "dimensions (lfr_window_size %d x feature dimension %d)",
        model, neg_mean.size(), inv_stddev.size(), static_cast<long long>(dim), window_size,
        feat_dim);
  }
}

Ort::Value BuildLfrBatch(OfflineStream *const *ss, int32_t n, const LfrSettings &settings,
                         OrtAllocator *allocator, std::vector<int32_t> *lengths) {
  const int32_t feat_dim = settings.feat_dim;
  // The stacking is ApplyLfr's, and so are the messages on bad settings.
  CheckLfrWindow("ApplyLfr", feat_dim, settings.window_size, settings.window_shift);
  const int32_t dim = GetOutputDim("ApplyLfr", feat_dim, settings.window_size);
  // Input frames of feat_dim values in each stream's frames, read whole.
  std::vector<int32_t> input_frames(n);
  std::vector<int64_t> num_frames(n);
  for (int32_t i = 0; i < n; ++i) {
    // The stream's values are reread as frames of feat_dim values, with the product taken in 64
    // bits, and a trailing partial frame is dropped. When FeatureDim equals feat_dim this is just
    // NumFrames.
    input_frames[i] = static_cast<int32_t>(static_cast<int64_t>(ss[i]->NumFrames()) *
                                           ss[i]->FeatureDim() / feat_dim);
    num_frames[i] = LfrNumFrames(input_frames[i], settings.window_shift);
  }
  lengths->assign(num_frames.begin(), num_frames.end());
  std::vector<float> frames;  // one stream's frames at a time
  // The lambda gets a stream index and the place for that stream's rows; the one `frames` buffer
  // is resized for each stream.
  return PadSequence(allocator, num_frames, dim, 0.0f, false, [&](int32_t i, float *dst) {
    frames.resize(static_cast<size_t>(ss[i]->NumFrames()) * ss[i]->FeatureDim());
    ss[i]->GetFrames(frames.data());
    StackLfr(frames.data(), input_frames[i], feat_dim, settings.window_size, settings.window_shift,
             dst);
    // Only the num_frames[i] x dim stacked values are normalised, so the padding rows stay 0.0; a
    // non-null neg_mean is expected to come with a non-null inv_stddev.
    if (settings.neg_mean != nullptr) {
      NormalizeLfrFeatures(*settings.neg_mean, *settings.inv_stddev, dst,
                           static_cast<size_t>(num_frames[i]) * dim);
    }
  });
}

void CheckBatchScores(const Ort::Value &scores, int64_t n, const char *what) {
  const auto info = scores.GetTensorTypeAndShapeInfo();
  const std::vector<int64_t> shape = info.GetShape();
  // The || order reads shape[0] and shape[2] only once the rank is known to be 3; T itself is not
  // checked, so T = 0 passes.
  if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || shape.size() != 3 ||
      shape[0] != n || shape[2] < 1) {
    throw Ort::Exception(std::string("The model gives ") + what + " of element type " +
                             std::to_string(info.GetElementType()) + " and shape " +
                             ShapeString(shape) + "; expected float scores [" + std::to_string(n) +
                             ", T, V]",
                         ORT_INVALID_GRAPH);
  }
}

}  // namespace trelvo
