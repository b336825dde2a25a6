/*
 * Runs the Omnilingual ASR CTC network on raw samples and ignores the given lengths, reporting
 * every utterance at the full output frame count. The vocabulary size is the size of output axis
 * 2. NormalizeFeatures standardises the single row of samples in place before the run.
 */
#include "csrc/offline-omnilingual-asr-ctc-model.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "csrc/log.h"

namespace trelvo {

OfflineOmnilingualAsrCtcModel::OfflineOmnilingualAsrCtcModel(const OfflineModelConfig &config)
    : OfflineCtcModelFamily(config, config.omnilingual.model, 1) {
  vocab_size_ = OutputDim(2);
}

std::vector<Ort::Value> OfflineOmnilingualAsrCtcModel::Forward(Ort::Value features,
                                                               Ort::Value /*features_length*/) {
  std::vector<Ort::Value> ans = Run(std::move(features));
  const std::vector<int64_t> shape = ans[0].GetTensorTypeAndShapeInfo().GetShape();
  // The network gives no lengths, so each utterance gets shape[1]. For example, output [2, 150, V]
  // gives lengths {150, 150}.
  ans.push_back(FilledLengths(shape[0], shape[1]));
  return ans;
}

void OfflineOmnilingualAsrCtcModel::NormalizeFeatures(float *features, int32_t num_frames,
                                                      int32_t feat_dim) const {
  if (num_frames != 1) {
    TRELVO_LOGE("Unexpected error in collecting samples for Omnilingual ASR models!");
    return;
  }
  const float n = static_cast<float>(feat_dim);
  float sum = 0;
  for (int32_t i = 0; i < feat_dim; ++i) sum += features[i];
  const float mean = sum / n;
  float sq = 0;
  for (int32_t i = 0; i < feat_dim; ++i) sq += (features[i] - mean) * (features[i] - mean);
  // The 1e-5 keeps the scale finite for a constant row: variance 0 gives a scale of about 316, and
  // every value becomes 0.
  const float variance = std::max(sq / n, 0.0f) + 1e-5f;
  const float scale = 1.0f / std::sqrt(variance);
  for (int32_t i = 0; i < feat_dim; ++i) features[i] = (features[i] - mean) * scale;
}

}  // namespace trelvo
