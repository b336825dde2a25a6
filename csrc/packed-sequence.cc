/*
 * Packs a padded encoder output [N, T, E] into frame-major rows. Lengths are validated first, then
 * utterances are ordered by decreasing length, and for every frame the rows of the utterances
 * longer than that frame are copied contiguously. Because of this layout, the rows of frame t
 * start at the sum of the earlier batch sizes, and Get hands out views of such row ranges without
 * copying.
 */
#include "csrc/packed-sequence.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <string>

namespace trelvo {
namespace {

// The lengths as int64 values, checked against the batch shape [N, T, E].
const int64_t *CheckedLengths(const Ort::Value &length, const std::vector<int64_t> &shape) {
  const auto info = length.GetTensorTypeAndShapeInfo();
  // The rank is checked first, because shape[0] and shape[1] are read below.
  if (shape.size() != 3) {
    throw Ort::Exception("The encoder output has " + std::to_string(shape.size()) +
                             " axes; expected 3 (batch, frames, dimension)",
                         ORT_INVALID_ARGUMENT);
  }
  // Element type and count are checked together: exactly N int64 values, so reading
  // lengths[0..N-1] stays in bounds.
  if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 ||
      info.GetElementCount() != static_cast<size_t>(shape[0])) {
    throw Ort::Exception("The encoder output lengths are " +
                             std::to_string(info.GetElementCount()) + " values of element type " +
                             std::to_string(info.GetElementType()) +
                             "; expected one int64 value for each of the " +
                             std::to_string(shape[0]) + " utterances",
                         ORT_INVALID_ARGUMENT);
  }
  const int64_t *p = length.GetTensorData<int64_t>();
  for (int64_t i = 0; i < shape[0]; ++i) {
    // Keeping each length in [0, T] keeps every source row the packing reads inside the encoder
    // output.
    if (p[i] < 0 || p[i] > shape[1]) {
      throw Ort::Exception("The encoder output length " + std::to_string(p[i]) + " of utterance " +
                               std::to_string(i) + " lies outside [0, " + std::to_string(shape[1]) +
                               "]",
                           ORT_INVALID_ARGUMENT);
    }
  }
  return p;
}

}  // namespace

Ort::Value PackedSequence::Get(int32_t start, int32_t size) {
  const std::vector<int64_t> shape = data.GetTensorTypeAndShapeInfo().GetShape();
  const std::array<int64_t, 2> ans_shape = {size, shape[1]};
  // Row start begins start * E floats into data; the returned tensor only wraps this pointer.
  float *p = data.GetTensorMutableData<float>() + start * shape[1];
  const Ort::MemoryInfo memory_info =
      Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  return Ort::Value::CreateTensor(memory_info, p, static_cast<size_t>(size * shape[1]),
                                  ans_shape.data(), ans_shape.size());
}

PackedSequence PackPaddedSequence(OrtAllocator *allocator, const Ort::Value *value,
                                  const Ort::Value *length) {
  const std::vector<int64_t> shape = value->GetTensorTypeAndShapeInfo().GetShape();
  const int64_t *lengths = CheckedLengths(*length, shape);
  const auto n = static_cast<int32_t>(shape[0]);
  const int64_t num_frames = shape[1];
  const int64_t dim = shape[2];

  PackedSequence ans;
  ans.sorted_indexes.resize(n);
  std::iota(ans.sorted_indexes.begin(), ans.sorted_indexes.end(), 0);
  // The sort is stable, so utterances of equal length keep their batch order, and zero-length ones
  // end up last.
  std::stable_sort(ans.sorted_indexes.begin(), ans.sorted_indexes.end(),
                   [lengths](int32_t a, int32_t b) { return lengths[a] > lengths[b]; });

  // The first sorted length is the maximum and so the number of frames emitted; an empty batch
  // emits none.
  const int64_t longest = n > 0 ? lengths[ans.sorted_indexes[0]] : 0;
  // Each utterance contributes one row per frame below its length, so the sum is the packed row
  // count; for example, lengths 3 and 1 give 4 rows.
  const int64_t total = std::accumulate(lengths, lengths + n, int64_t{0});
  const std::array<int64_t, 2> data_shape = {total, dim};
  ans.data = Ort::Value::CreateTensor<float>(allocator, data_shape.data(), data_shape.size());
  float *dst = ans.data.GetTensorMutableData<float>();
  const float *src = value->GetTensorData<float>();

  // Frame t holds the utterances longer than t: a prefix of the sorted order.
  ans.batch_sizes.reserve(longest);
  int32_t active = n;
  for (int64_t t = 0; t < longest; ++t) {
    while (active > 0 && lengths[ans.sorted_indexes[active - 1]] <= t) --active;
    ans.batch_sizes.push_back(active);
    for (int32_t j = 0; j < active; ++j) {
      // Row (utterance, t) of the [N, T, E] input starts at (utterance * T + t) * E floats.
      const float *row = src + (ans.sorted_indexes[j] * num_frames + t) * dim;
      // copy returns the end of what it wrote, so dst walks through data in packing order.
      dst = std::copy(row, row + dim, dst);
    }
  }
  return ans;
}

}  // namespace trelvo
