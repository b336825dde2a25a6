/*
 * Runs the TeleSpeech CTC network through its shared family base, which is set up with subsampling
 * factor 4, and reshapes the output for the CTC decoders. The network's time-major scores are made
 * batch-major and paired with a length tensor filled with the output's frame count. The
 * feature-length input is ignored.
 */
#include "csrc/offline-telespeech-ctc-model.h"

#include <utility>

#include "csrc/log.h"
#include "csrc/onnx-utils.h"

namespace trelvo {

OfflineTeleSpeechCtcModel::OfflineTeleSpeechCtcModel(const OfflineModelConfig &config)
    : OfflineCtcModelFamily(config, config.telespeech_ctc, 4) {
  vocab_size_ = OutputDim(2);
}

std::vector<Ort::Value> OfflineTeleSpeechCtcModel::Forward(Ort::Value features,
                                                           Ort::Value /*features_length*/) {
  const int64_t batch_size = features.GetTensorTypeAndShapeInfo().GetShape()[0];
  if (batch_size != 1) {
    TRELVO_LOGE("This model supports only batch size 1. Given %d",
                static_cast<int32_t>(batch_size));
  }
  std::vector<Ort::Value> outputs = Run(std::move(features));
  // Read before the swap, so shape[0] is the frame count T' and shape[1] is the batch.
  const std::vector<int64_t> shape = outputs[0].GetTensorTypeAndShapeInfo().GetShape();
  std::vector<Ort::Value> ans;
  ans.push_back(SwapFirstTwoAxes(Allocator(), &outputs[0]));
  // One length per utterance of the output, so that a decoder never reads past it.
  ans.push_back(FilledLengths(shape[1], shape[0]));
  return ans;
}

}  // namespace trelvo
