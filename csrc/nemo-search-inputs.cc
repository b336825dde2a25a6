/*
 * Builds the small inputs that the NeMo searches hand to the networks and reads each utterance's
 * frame count from the encoder's lengths output. The decoder input and the encoder frame each
 * describe a single row. The lengths are checked and clamped before any search indexes frames with
 * them.
 */
#include "csrc/nemo-search-inputs.h"

#include <algorithm>
#include <array>

#include "csrc/log.h"

namespace trelvo {
namespace {

// The searches' log lines name the step that reads the lengths.
constexpr char kDecodeStep[] = "Decode";

}  // namespace

// Both tensors own memory taken from allocator and are filled after they are created.
std::pair<Ort::Value, Ort::Value> BuildNeMoDecoderInput(int32_t token, OrtAllocator *allocator) {
  const std::array<int64_t, 2> shape = {1, 1};
  Ort::Value targets = Ort::Value::CreateTensor<int32_t>(allocator, shape.data(), shape.size());
  *targets.GetTensorMutableData<int32_t>() = token;

  const int64_t one = 1;
  Ort::Value lengths = Ort::Value::CreateTensor<int32_t>(allocator, &one, 1);
  *lengths.GetTensorMutableData<int32_t>() = 1;
  return {std::move(targets), std::move(lengths)};
}

// The tensor wraps frame without a copy; the const_cast only meets the API's signature, as the
// joiner reads the tensor.
Ort::Value EncoderFrame(const Ort::MemoryInfo &cpu, const float *frame, int64_t dim) {
  const std::array<int64_t, 3> shape = {1, dim, 1};
  // The joiner only reads its inputs.
  return Ort::Value::CreateTensor<float>(cpu, const_cast<float *>(frame), static_cast<size_t>(dim),
                                         shape.data(), shape.size());
}

std::vector<int32_t> NeMoEncoderLengths(const Ort::Value &encoder_out,
                                        const Ort::Value &encoder_out_length) {
  const std::vector<int64_t> shape = encoder_out.GetTensorTypeAndShapeInfo().GetShape();
  const int64_t n = shape[0];
  const int64_t t = shape[1];
  const Ort::TensorTypeAndShapeInfo info = encoder_out_length.GetTensorTypeAndShapeInfo();
  const ONNXTensorElementDataType type = info.GetElementType();
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32 && type != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
    TRELVO_FATAL_IN(kDecodeStep, "Unsupported encoder_out_length data type: %d",
                    static_cast<int32_t>(type));
  }
  // One length is required per utterance; a mismatch stops decoding through the fatal log.
  if (info.GetElementCount() != static_cast<size_t>(n)) {
    TRELVO_FATAL_IN(kDecodeStep, "Expect %d values in encoder_out_length. Given: %d",
                    static_cast<int32_t>(n), static_cast<int32_t>(info.GetElementCount()));
  }
  std::vector<int32_t> lengths(n);
  for (int64_t i = 0; i < n; ++i) {
    const auto length = type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32
                            ? encoder_out_length.GetTensorData<int32_t>()[i]
                            : static_cast<int32_t>(encoder_out_length.GetTensorData<int64_t>()[i]);
    // Clamping keeps counts inside the T frames; for example, with T = 50 a count of 60 becomes 50
    // and -3 becomes 0.
    lengths[i] = static_cast<int32_t>(std::clamp<int64_t>(length, 0, t));
  }
  return lengths;
}

}  // namespace trelvo
