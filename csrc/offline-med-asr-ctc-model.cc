/*
 * Runs a MedASR CTC network. The constructor checks the model type and the lengths output and
 * reads vocab_size from metadata. Forward turns the feature lengths into an int64 [N, T] attention
 * mask, with T the feature frame count, and passes it with the features to the shared Run.
 */
#include "csrc/offline-med-asr-ctc-model.h"

#include <algorithm>
#include <array>
#include <utility>

#include "csrc/log.h"

namespace trelvo {

OfflineMedAsrCtcModel::OfflineMedAsrCtcModel(const OfflineModelConfig &config)
    : OfflineCtcModelFamily(config, config.medasr.model, 4) {
  CheckModelType("medasr_ctc");
  CheckLengthsOutput();
  vocab_size_ = ReadInt("vocab_size");
  ReadSubsamplingFactor(4);
}

std::vector<int64_t> GetMask(const Ort::Value &lengths, int64_t num_frames) {
  const std::vector<int64_t> shape = lengths.GetTensorTypeAndShapeInfo().GetShape();
  if (shape.size() != 1) TRELVO_FATAL("Invalid length dim %zu", shape.size());
  const int64_t *p = lengths.GetTensorData<int64_t>();
  std::vector<int64_t> mask(shape[0] * num_frames, 0);
  for (int64_t i = 0; i < shape[0]; ++i) {
    // The mask has as many columns as the features have frames.
    const int64_t n = std::clamp<int64_t>(p[i], 0, num_frames);
    std::fill_n(mask.begin() + i * num_frames, n, 1);
  }
  return mask;
}

std::vector<Ort::Value> OfflineMedAsrCtcModel::Forward(Ort::Value features,
                                                       Ort::Value features_length) {
  const std::vector<int64_t> x_shape = features.GetTensorTypeAndShapeInfo().GetShape();
  std::vector<int64_t> mask = GetMask(features_length, x_shape[1]);
  const std::array<int64_t, 2> shape = {x_shape[0], x_shape[1]};
  const auto memory_info = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  // The tensor wraps mask's buffer without copying, so mask must stay alive until Run returns,
  // which it does here.
  Ort::Value mask_tensor = Ort::Value::CreateTensor<int64_t>(memory_info, mask.data(), mask.size(),
                                                             shape.data(), shape.size());
  return Run(std::move(features), std::move(mask_tensor));
}

}  // namespace trelvo
