#include "csrc/lfr-features.h"

#include <algorithm>
#include <string>

#include "csrc/lfr.h"
#include "csrc/log.h"
#include "csrc/pad-sequence.h"

namespace trelvo {

LfrFeatures StackLfrFeatures(const OfflineStream &s, int32_t feat_dim, int32_t window_size,
                             int32_t window_shift) {
  LfrFeatures f;
  f.values = ApplyLfr(s.GetFrames(), feat_dim, window_size, window_shift);
  // ApplyLfr has refused a window size or dimension that is not positive.
  f.num_frames = static_cast<int32_t>(
      f.values.size() / (static_cast<size_t>(window_size) * static_cast<size_t>(feat_dim)));
  return f;
}

void NormalizeLfrFeatures(const std::vector<float> &neg_mean, const std::vector<float> &inv_stddev,
                          std::vector<float> *values) {
  const size_t dim = neg_mean.size();
  if (dim == 0) return;
  const size_t rows = values->size() / dim;
  float *p = values->data();
  for (size_t r = 0; r < rows; ++r, p += dim) {
    for (size_t k = 0; k < dim; ++k) p[k] = (p[k] + neg_mean[k]) * inv_stddev[k];
  }
}

void CheckLfrNormalization(const char *model, const std::vector<float> &neg_mean,
                           const std::vector<float> &inv_stddev, int32_t window_size,
                           int32_t feat_dim) {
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
  std::vector<LfrFeatures> features(n);
  std::vector<int64_t> num_frames(n);
  for (int32_t i = 0; i < n; ++i) {
    features[i] =
        StackLfrFeatures(*ss[i], settings.feat_dim, settings.window_size, settings.window_shift);
    if (settings.neg_mean != nullptr) {
      NormalizeLfrFeatures(*settings.neg_mean, *settings.inv_stddev, &features[i].values);
    }
    num_frames[i] = features[i].num_frames;
  }
  lengths->assign(num_frames.begin(), num_frames.end());
  const int32_t dim = settings.window_size * settings.feat_dim;
  return PadSequence(allocator, num_frames, dim, 0.0f, false, [&features](int32_t i, float *dst) {
    std::copy(features[i].values.begin(), features[i].values.end(), dst);
  });
}

void CheckBatchScores(const Ort::Value &scores, int64_t n, const char *what) {
  const auto info = scores.GetTensorTypeAndShapeInfo();
  const std::vector<int64_t> shape = info.GetShape();
  if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || shape.size() != 3 ||
      shape[0] != n || shape[2] < 1) {
    std::string dims;
    for (const int64_t d : shape) dims += (dims.empty() ? "" : ", ") + std::to_string(d);
    throw Ort::Exception(std::string("The model gives ") + what + " of element type " +
                             std::to_string(info.GetElementType()) + " and shape [" + dims +
                             "]; expected float scores [" + std::to_string(n) + ", T, V]",
                         ORT_INVALID_GRAPH);
  }
}

}  // namespace trelvo
