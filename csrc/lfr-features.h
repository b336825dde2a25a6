// The front end shared by the recognizers whose networks take low-frame-rate features
// (Paraformer and SenseVoice): a stream's frames stacked with ApplyLfr, normalised with the
// model's negated means and inverse standard deviations, padded into one batch; and the
// checks on what such a network returns.
#ifndef TRELVO_CSRC_LFR_FEATURES_H_
#define TRELVO_CSRC_LFR_FEATURES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "csrc/offline-stream.h"
#include "csrc/onnx-utils.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

// Every complete row of K = neg_mean.size() values among the `count` values at `values`
// becomes (x[k] + neg_mean[k]) x inv_stddev[k]; a shorter rest is left as it is.
// inv_stddev holds K values at least.
void NormalizeLfrFeatures(const std::vector<float> &neg_mean, const std::vector<float> &inv_stddev,
                          float *values, size_t count);

// Fatal unless neg_mean and inv_stddev (metadata of `model`) both hold one value per stacked
// feature dimension, window_size x feat_dim: lists of another length would leave values
// unnormalised or be read past their ends.
void CheckLfrNormalization(const char *model, const std::vector<float> &neg_mean,
                           const std::vector<float> &inv_stddev, int32_t window_size,
                           int32_t feat_dim);

// How a model wants its features stacked and normalised.
struct LfrSettings {
  int32_t feat_dim = 0;      // values per input frame
  int32_t window_size = 0;   // input frames per stacked frame
  int32_t window_shift = 0;  // input frames between stacked frames
  // Negated means and inverse standard deviations; empty: no normalisation.
  const std::vector<float> *neg_mean = nullptr;
  const std::vector<float> *inv_stddev = nullptr;
};

// The n >= 1 streams' features stacked, normalised and padded with 0.0 to one float tensor
// [n, max T_i, window_size x feat_dim] from `allocator`; `lengths` receives the T_i. Each
// stream's stacked frames are written once, straight into the batch. Bad window settings
// are fatal.
Ort::Value BuildLfrBatch(OfflineStream *const *ss, int32_t n, const LfrSettings &settings,
                         OrtAllocator *allocator, std::vector<int32_t> *lengths);

// A tensor [n] over the n values of `values` in CPU memory (not copied: they must outlive
// it); T is int32_t or int64_t.
template <typename T>
Ort::Value VectorTensor(std::vector<T> *values) {
  return TensorOver(values, {static_cast<int64_t>(values->size())});
}

// Raises Ort::Exception unless `scores` is a float tensor [n, T, V] with V >= 1, as the
// decoders read it; `what` names the output in the message.
void CheckBatchScores(const Ort::Value &scores, int64_t n, const char *what);

}  // namespace trelvo

#endif  // TRELVO_CSRC_LFR_FEATURES_H_
