#include "csrc/offline-paraformer-greedy-search-decoder.h"

#include <utility>

#include "csrc/arg-max.h"
#include "csrc/finite-scores.h"

namespace trelvo {
namespace {

// Start times (seconds) of the peaks above 0.9999 among the p values of `peaks`, the last
// one dropped.
std::vector<float> PeakTimes(const float *peaks, int64_t p) {
  std::vector<float> times;
  for (int64_t j = 0; j < p; ++j) {
    if (static_cast<double>(peaks[j]) > 0.9999) times.push_back(static_cast<float>(j) * 0.02f);
  }
  if (!times.empty()) times.pop_back();
  return times;
}

}  // namespace

std::vector<OfflineParaformerDecoderResult> OfflineParaformerGreedySearchDecoder::Decode(
    Ort::Value scores, Ort::Value /*token_num*/, Ort::Value peaks) {
  const std::vector<int64_t> shape = scores.GetTensorTypeAndShapeInfo().GetShape();
  const int64_t batch_size = shape[0];
  const int64_t num_positions = shape[1];
  const auto vocab_size = static_cast<int32_t>(shape[2]);
  const float *p = scores.GetTensorData<float>();

  std::vector<OfflineParaformerDecoderResult> results(static_cast<size_t>(batch_size));
  for (int64_t b = 0; b < batch_size; ++b) {
    const float *row = p + b * num_positions * vocab_size;
    // Only the positions up to the end token are read: those past it may be anything.
    FiniteScoresCheck finite;
    for (int64_t t = 0; t < num_positions; ++t, row += vocab_size) {
      finite.Check(row, vocab_size, "Decode");
      const int32_t y = ArgMax(row, vocab_size);
      if (y == eos_id_) break;
      results[b].tokens.push_back(y);
    }
  }

  if (static_cast<const OrtValue *>(peaks) == nullptr) return results;
  const auto peaks_info = peaks.GetTensorTypeAndShapeInfo();
  const std::vector<int64_t> peaks_shape = peaks_info.GetShape();
  const int64_t num_peaks = peaks_shape.empty() ? 0 : peaks_shape.back();
  // A signal of fewer rows than utterances would be read past its end.
  if (peaks_info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT ||
      peaks_info.GetElementCount() < static_cast<size_t>(batch_size * num_peaks)) {
    return results;
  }
  const float *peak_data = peaks.GetTensorData<float>();
  for (int64_t b = 0; b < batch_size; ++b) {
    std::vector<float> times = PeakTimes(peak_data + b * num_peaks, num_peaks);
    if (times.size() == results[b].tokens.size()) results[b].timestamps = std::move(times);
  }
  return results;
}

}  // namespace trelvo
