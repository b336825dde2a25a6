// The network of a Paraformer recognizer: one ONNX session that turns stacked low-frame-rate
// features of a batch into per-position token scores (and, when exported with timestamps,
// a peak signal), with the metadata the recognizer needs to prepare those features. Used by
// OfflineRecognizerParaformerImpl.
#ifndef TRELVO_CSRC_OFFLINE_PARAFORMER_MODEL_H_
#define TRELVO_CSRC_OFFLINE_PARAFORMER_MODEL_H_

#include <cstdint>
#include <vector>

#include "csrc/model-session.h"
#include "csrc/offline-model-config.h"

namespace trelvo {

class OfflineParaformerModel {
 public:
  // Opens the model named by config.paraformer.model and reads its metadata: "vocab_size",
  // "lfr_window_size", "lfr_window_shift" (non-negative integers), "neg_mean" and
  // "inv_stddev" (comma-separated floats). A missing or invalid key is fatal.
  explicit OfflineParaformerModel(const OfflineModelConfig &config);

  // features: float [N, T, lfr_window_size x feature dimension]; features_length: int32 [N].
  // Returns every output of the network in its output order: the scores [N, T', V] first,
  // the token counts second and, in models with timestamps, the peak signal fourth. Errors
  // of ONNX Runtime raise Ort::Exception.
  std::vector<Ort::Value> Forward(Ort::Value features, Ort::Value features_length);

  int32_t VocabSize() const { return vocab_size_; }
  int32_t LfrWindowSize() const { return lfr_window_size_; }
  int32_t LfrWindowShift() const { return lfr_window_shift_; }
  const std::vector<float> &NegativeMean() const { return neg_mean_; }
  const std::vector<float> &InverseStdDev() const { return inv_stddev_; }
  OrtAllocator *Allocator() const { return session_.Allocator(); }

 private:
  const OfflineModelConfig config_;
  ModelSession session_;
  int32_t vocab_size_;
  int32_t lfr_window_size_;
  int32_t lfr_window_shift_;
  std::vector<float> neg_mean_;
  std::vector<float> inv_stddev_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_PARAFORMER_MODEL_H_
