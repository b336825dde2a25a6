// Tensor helpers of Qwen3-ASR text generation: cutting silent or surplus frames off the
// audio features [1, A, H] (float32, float16 or uint16), the cache positions of a prompt
// and the largest magnitude of a tensor for debug lines.
#ifndef TRELVO_CSRC_QWEN3_ASR_TENSORS_H_
#define TRELVO_CSRC_QWEN3_ASR_TENSORS_H_

#include <cstdint>

#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

// `count` values, 32-bit floats or (with `half`) float16 bit patterns.
struct FloatSpan {
  const void *data = nullptr;
  bool half = false;
  int64_t count = 0;

  float At(int64_t i) const;
  // Whether every value is finite (neither NaN nor infinite).
  bool AllFinite() const;
};

// The frames up to the last one holding a value above 1e-6 in magnitude, as a new tensor
// from `allocator`; `audio` itself when no frame is cut, when it is not [1, A, H] of a
// float type, or when every frame is silent (then `*all_silent`, if given, is set).
Ort::Value TrimTrailingSilentFrames(Ort::Value audio, OrtAllocator *allocator, bool *all_silent);

// The first `keep` frames as a new tensor from `allocator`; `audio` itself unless
// 0 < keep < A and it is [1, A, H] of a float type.
Ort::Value TruncateAudioFrames(Ort::Value audio, int64_t keep, OrtAllocator *allocator);

// int64 [n] holding 0, 1, ..., n - 1.
Ort::Value MakeCachePositions(OrtAllocator *allocator, int64_t n);

// The largest finite magnitude among the first 1048576 values of a float32, float16 or
// uint16 tensor; 0 for other types and empty tensors.
float TensorAbsMax(const Ort::Value &v);

}  // namespace trelvo

#endif  // TRELVO_CSRC_QWEN3_ASR_TENSORS_H_
