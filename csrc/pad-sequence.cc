#include "csrc/pad-sequence.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace trelvo {

Ort::Value PadSequence(OrtAllocator *allocator, const std::vector<const Ort::Value *> &tensors,
                       float padding_value) {
  const std::vector<int64_t> first = tensors[0]->GetTensorTypeAndShapeInfo().GetShape();
  const int64_t dim = first[1];
  int64_t max_frames = first[0];
  for (const Ort::Value *t : tensors) {
    max_frames = std::max(max_frames, t->GetTensorTypeAndShapeInfo().GetShape()[0]);
  }

  const std::array<int64_t, 3> shape = {static_cast<int64_t>(tensors.size()), max_frames, dim};
  Ort::Value ans = Ort::Value::CreateTensor<float>(allocator, shape.data(), shape.size());
  float *dst = ans.GetTensorMutableData<float>();
  std::fill(dst, dst + shape[0] * max_frames * dim, padding_value);

  for (const Ort::Value *t : tensors) {
    const float *src = t->GetTensorData<float>();
    std::copy(src, src + t->GetTensorTypeAndShapeInfo().GetElementCount(), dst);
    dst += max_frames * dim;
  }
  return ans;
}

}  // namespace trelvo
