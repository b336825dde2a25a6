// The decoder side of CTC recognition: turns a batch of per-frame log-probabilities
// into token ids (and, in a decoding graph, word ids) with the output frame of each
// token. Implemented by greedy search and by decoding-graph search.
#ifndef TRELVO_CSRC_OFFLINE_CTC_DECODER_H_
#define TRELVO_CSRC_OFFLINE_CTC_DECODER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "onnxruntime_cxx_api.h"

namespace trelvo {

struct OfflineCtcDecoderResult {
  // Token ids in time order.
  std::vector<int64_t> tokens;
  // Word ids; left empty by greedy search, filled by the graph decoder.
  std::vector<int32_t> words;
  // For each entry of `tokens`, the index of the output frame at which it was emitted.
  std::vector<int32_t> timestamps;
};

// One utterance of a batch of log-probabilities.
struct CtcUtterance {
  const float *log_probs;  // num_frames rows of vocab_size values
  int32_t num_frames;      // valid frames
  int32_t vocab_size;
};

// The utterances of log_probs [N, T, V] with the lengths [N]. The lengths come from the
// model: one outside [0, T] is clamped, since frames beyond T would lie past the block;
// lengths that are not N int64 values raise Ort::Exception.
inline std::vector<CtcUtterance> SplitCtcBatch(const Ort::Value &log_probs,
                                               const Ort::Value &log_probs_length) {
  const std::vector<int64_t> shape = log_probs.GetTensorTypeAndShapeInfo().GetShape();
  const auto num_frames = static_cast<int32_t>(shape[1]);
  const auto vocab_size = static_cast<int32_t>(shape[2]);
  const auto lengths_info = log_probs_length.GetTensorTypeAndShapeInfo();
  if (lengths_info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 ||
      lengths_info.GetElementCount() != static_cast<size_t>(shape[0])) {
    throw Ort::Exception(
        "The output lengths are " + std::to_string(lengths_info.GetElementCount()) +
            " values of element type " + std::to_string(lengths_info.GetElementType()) +
            "; expected one int64 value for each of the " + std::to_string(shape[0]) +
            " utterances",
        ORT_INVALID_ARGUMENT);
  }
  const float *data = log_probs.GetTensorData<float>();
  const int64_t *lengths = log_probs_length.GetTensorData<int64_t>();
  std::vector<CtcUtterance> utterances(static_cast<size_t>(shape[0]));
  for (size_t i = 0; i < utterances.size(); ++i) {
    utterances[i] = {data + i * num_frames * vocab_size,
                     static_cast<int32_t>(std::clamp<int64_t>(lengths[i], 0, num_frames)),
                     vocab_size};
  }
  return utterances;
}

class OfflineCtcDecoder {
 public:
  virtual ~OfflineCtcDecoder() = default;

  // log_probs: float tensor [N, T, V]; log_probs_length: int64 tensor [N], the number of
  // valid frames of each utterance (T at most). Returns N results in batch order. Each
  // utterance whose valid frames hold scores that are not finite is warned about (one
  // line each).
  virtual std::vector<OfflineCtcDecoderResult> Decode(Ort::Value log_probs,
                                                      Ort::Value log_probs_length) = 0;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_CTC_DECODER_H_
