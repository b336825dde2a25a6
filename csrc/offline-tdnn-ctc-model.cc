/*
 * Runs the TDNN CTC network through OfflineCtcModelFamily, reading vocab_size from the model's
 * metadata. Forward ignores the given lengths and pairs the log-probabilities with lengths built
 * from the output's shape.
 */
#include "csrc/offline-tdnn-ctc-model.h"

#include <utility>

namespace trelvo {

OfflineTdnnCtcModel::OfflineTdnnCtcModel(const OfflineModelConfig &config)
    : OfflineCtcModelFamily(config, config.tdnn.model, 1) {
  vocab_size_ = ReadInt("vocab_size");
}

std::vector<Ort::Value> OfflineTdnnCtcModel::Forward(Ort::Value features,
                                                     Ort::Value /*features_length*/) {
  std::vector<Ort::Value> outputs = Run(std::move(features));
  const std::vector<int64_t> shape = outputs[0].GetTensorTypeAndShapeInfo().GetShape();
  std::vector<Ort::Value> ans;
  ans.push_back(std::move(outputs[0]));
  // Built from the batch size shape[0] and frame count shape[1], so each utterance gets the full
  // padded length.
  ans.push_back(FilledLengths(shape[0], shape[1]));
  return ans;
}

}  // namespace trelvo
