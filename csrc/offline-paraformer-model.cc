/*
 * Opens the Paraformer network in one session, reads its metadata once at construction, and runs
 * features with their lengths through it.
 */
#include "csrc/offline-paraformer-model.h"

#include <utility>

namespace trelvo {

// Members initialize in declaration order, so config_ is filled before session_ opens the file it
// names, and session_ exists before the metadata reads that follow it.
OfflineParaformerModel::OfflineParaformerModel(const OfflineModelConfig &config)
    : config_(config),
      session_(config_.paraformer.model, config_.num_threads, config_.provider, config_.debug),
      vocab_size_(session_.ReadInt("vocab_size")),
      lfr_window_size_(session_.ReadInt("lfr_window_size")),
      lfr_window_shift_(session_.ReadInt("lfr_window_shift")),
      neg_mean_(session_.ReadFloats("neg_mean")),
      inv_stddev_(session_.ReadFloats("inv_stddev")) {
  session_.CheckOutput(0, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, 3);
}

std::vector<Ort::Value> OfflineParaformerModel::Forward(Ort::Value features,
                                                        Ort::Value features_length) {
  std::vector<Ort::Value> inputs;
  inputs.reserve(2);
  inputs.push_back(std::move(features));
  inputs.push_back(std::move(features_length));
  return session_.Run(inputs);
}

}  // namespace trelvo
