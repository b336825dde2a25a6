/*
 * Builds a padded float batch from items with differing frame counts. The tensor overload only
 * collects each item's frame count and C, then delegates to the writer overload with a callback
 * that copies the tensor. The writer overload allocates the batch without initialising it. For
 * each item it either lets the writer fill the first T_i * C values and pads the rest, or writes
 * into a scratch buffer and transposes it into channel rows before padding each row.
 */
#include "csrc/pad-sequence.h"

#include <algorithm>
#include <array>

#include "csrc/default-init-allocator.h"
#include "csrc/huge-pages.h"
#include "csrc/onnx-utils.h"

namespace trelvo {

Ort::Value PadSequence(OrtAllocator *allocator, const std::vector<const Ort::Value *> &tensors,
                       float padding_value) {
  std::vector<int64_t> num_frames;
  num_frames.reserve(tensors.size());
  for (const Ort::Value *t : tensors) {
    num_frames.push_back(t->GetTensorTypeAndShapeInfo().GetShape()[0]);
  }
  // C comes from the first tensor, so the list must hold at least one tensor.
  const int64_t dim = tensors[0]->GetTensorTypeAndShapeInfo().GetShape()[1];
  return PadSequence(
      allocator, num_frames, dim, padding_value, false, [&tensors](int32_t i, float *dst) {
        const float *src = tensors[i]->GetTensorData<float>();
        std::copy(src, src + tensors[i]->GetTensorTypeAndShapeInfo().GetElementCount(), dst);
      });
}

Ort::Value PadSequence(OrtAllocator *allocator, const std::vector<int64_t> &num_frames, int64_t dim,
                       float padding_value, bool channels_first, const FrameWriter &write) {
  const int64_t batch = static_cast<int64_t>(num_frames.size());
  // num_frames must be non-empty, since max_element of an empty range returns its end.
  const int64_t max_frames = *std::max_element(num_frames.begin(), num_frames.end());
  const std::array<int64_t, 3> shape = channels_first
                                           ? std::array<int64_t, 3>{batch, dim, max_frames}
                                           : std::array<int64_t, 3>{batch, max_frames, dim};
  Ort::Value ans = Ort::Value::CreateTensor<float>(allocator, shape.data(), shape.size());
  float *out = ans.GetTensorMutableData<float>();
  // Every value is written once, below; the memory is fresh for a long batch.
  AdviseHugePages(out, static_cast<size_t>(batch * max_frames * dim) * sizeof(float));

  // One item's frames before the transposition: every value is written before it is read,
  // so the buffer is not zero-filled first.
  std::vector<float, DefaultInitAllocator<float>> frames;
  if (channels_first) {
    // Reserved once at the largest item size, so the resizes below never reallocate.
    frames.reserve(static_cast<size_t>(max_frames * dim));
    AdviseHugePages(frames.data(), frames.capacity() * sizeof(float));
  }
  for (int64_t i = 0; i < batch; ++i) {
    // Each item takes max T * C values in either layout, so the offset is the same for both.
    float *item = out + i * max_frames * dim;
    const int64_t t = num_frames[i];
    if (!channels_first) {
      write(static_cast<int32_t>(i), item);
      // Pads frames T_i up to max T; this writes nothing when T_i is the longest.
      std::fill(item + t * dim, item + max_frames * dim, padding_value);
      continue;
    }
    frames.resize(static_cast<size_t>(t * dim));
    write(static_cast<int32_t>(i), frames.data());
    // Lays the T_i x C frames out as C rows of stride max T: frame r of channel c lands at c * max
    // T + r.
    TransposeInto(frames.data(), t, dim, max_frames, item);
    for (int64_t c = 0; c < dim; ++c) {
      // Pads the tail of each channel row; for example, with T_i = 2 and max T = 4 that is
      // positions c*4+2 and c*4+3. With T_i = 0 the whole item is padding.
      std::fill(item + c * max_frames + t, item + (c + 1) * max_frames, padding_value);
    }
  }
  return ans;
}

}  // namespace trelvo
