/*
 * Shortens audio feature tensors [1, A, H] and inspects tensor values, reading float32 or 16-bit
 * data through FloatSpan. ShapeOf checks the shape and element type once. TrimTrailingSilentFrames
 * and TruncateAudioFrames then either hand the input back unchanged or copy its leading frames
 * into a fresh tensor through FirstFrames. MakeCachePositions fills an int64 range, and
 * TensorAbsMax scans a capped number of values for the largest finite magnitude.
 */
#include "csrc/qwen3-asr-tensors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "csrc/finite-scores.h"
#include "csrc/onnx-utils.h"

namespace trelvo {
namespace {

// Magnitude at or below which a feature value counts as silent.
constexpr float kSilence = 1e-6f;
// Cap on how many values TensorAbsMax reads, which bounds its cost on large tensors.
constexpr int64_t kAbsMaxValues = 1048576;

// Element type as float32 (false) or 16-bit float (true); false in `ok` for others.
bool IsHalf(ONNXTensorElementDataType type, bool *ok) {
  *ok = type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT ||
        type == ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16 ||
        type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16;
  // UINT16 and FLOAT16 both read as binary16 bit patterns. Every non-float32 type returns true
  // here, so callers must look at `ok` first.
  return type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
}

// The sizes of audio features [1, A, H] with A, H > 0 of a float type.
struct AudioShape {
  bool ok = false;
  bool half = false;
  int64_t frames = 0;
  int64_t dim = 0;
};

// frames and dim are filled from any rank-3 shape even when ok ends up false; the callers here
// read them only after checking ok.
AudioShape ShapeOf(const Ort::Value &audio) {
  AudioShape s;
  if (!audio.IsTensor()) return s;
  const auto info = audio.GetTensorTypeAndShapeInfo();
  const std::vector<int64_t> shape = info.GetShape();
  bool float_type;
  s.half = IsHalf(info.GetElementType(), &float_type);
  s.frames = shape.size() == 3 ? shape[1] : 0;
  s.dim = shape.size() == 3 ? shape[2] : 0;
  // The batch must be exactly 1 and both sizes positive, so [1, 0, 80] and [2, 5, 80] are both
  // refused.
  s.ok = float_type && shape.size() == 3 && shape[0] == 1 && s.frames > 0 && s.dim > 0;
  return s;
}

// A new tensor with the first `keep` frames of `audio`.
Ort::Value FirstFrames(const Ort::Value &audio, const AudioShape &s, int64_t keep,
                       OrtAllocator *allocator) {
  const std::array<int64_t, 3> shape = {1, keep, s.dim};
  const auto type = audio.GetTensorTypeAndShapeInfo().GetElementType();
  Ort::Value ans = Ort::Value::CreateTensor(allocator, shape.data(), shape.size(), type);
  // Frames are contiguous rows of dim values, so the first keep frames form a prefix. For example,
  // keep 3 and dim 80 in float16 copy 3*80*2 = 480 bytes.
  const size_t bytes = static_cast<size_t>(keep * s.dim) * (s.half ? 2 : 4);
  std::memcpy(ans.GetTensorMutableRawData(), audio.GetTensorRawData(), bytes);
  return ans;
}

}  // namespace

float FloatSpan::At(int64_t i) const {
  return half ? HalfToFloat(static_cast<const uint16_t *>(data)[i])
              : static_cast<const float *>(data)[i];
}

bool FloatSpan::AllFinite() const {
  if (!half) return trelvo::AllFinite(static_cast<const float *>(data), count);
  // A binary16 value is NaN or infinite when its five exponent bits are all set.
  const auto *p = static_cast<const uint16_t *>(data);
  return std::none_of(p, p + count, [](uint16_t h) { return (h & 0x7C00) == 0x7C00; });
}

Ort::Value TrimTrailingSilentFrames(Ort::Value audio, OrtAllocator *allocator, bool *all_silent) {
  const AudioShape s = ShapeOf(audio);
  if (!s.ok) return audio;
  const FloatSpan values{audio.GetTensorRawData(), s.half, s.frames * s.dim};
  int64_t keep = 0;
  // Scans frames from last to first. The loop condition stops it once a frame with a value above
  // kSilence sets keep to that frame's index plus one. For example, 5 frames where only frame 2 is
  // loud give keep 3.
  for (int64_t t = s.frames - 1; t >= 0 && keep == 0; --t) {
    for (int64_t d = 0; d < s.dim; ++d) {
      if (std::fabs(values.At(t * s.dim + d)) > kSilence) {
        keep = t + 1;
        break;
      }
    }
  }
  if (keep == 0) {
    if (all_silent) *all_silent = true;
    return audio;
  }
  // When no frame is cut, the input tensor is moved back without a copy.
  return keep == s.frames ? std::move(audio) : FirstFrames(audio, s, keep, allocator);
}

Ort::Value TruncateAudioFrames(Ort::Value audio, int64_t keep, OrtAllocator *allocator) {
  const AudioShape s = ShapeOf(audio);
  // A keep that is not positive, or that is at or above the frame count, leaves the tensor as it
  // is.
  if (keep <= 0 || !s.ok || keep >= s.frames) return audio;
  return FirstFrames(audio, s, keep, allocator);
}

Ort::Value MakeCachePositions(OrtAllocator *allocator, int64_t n) {
  // The shape [n] is taken from n itself, and std::iota then writes 0 through n - 1.
  Ort::Value ans = Ort::Value::CreateTensor<int64_t>(allocator, &n, 1);
  int64_t *p = ans.GetTensorMutableData<int64_t>();
  std::iota(p, p + n, int64_t{0});
  return ans;
}

float TensorAbsMax(const Ort::Value &v) {
  if (!v.IsTensor()) return 0;
  const auto info = v.GetTensorTypeAndShapeInfo();
  bool float_type;
  const bool half = IsHalf(info.GetElementType(), &float_type);
  if (!float_type) return 0;
  int64_t count = 1;
  for (const int64_t d : info.GetShape()) {
    // A zero or negative dimension, or a product that would overflow int64, gives 0 before any
    // value is read.
    if (d <= 0 || count > std::numeric_limits<int64_t>::max() / d) return 0;
    count *= d;
  }
  // For example, a [1, 2048, 1024] tensor holds 2097152 values, but only the first 1048576 are
  // scanned.
  const FloatSpan values{v.GetTensorRawData(), half, std::min(count, kAbsMaxValues)};
  float ans = 0;
  for (int64_t i = 0; i < values.count; ++i) {
    const float x = values.At(i);
    // NaN and infinities are skipped, so a tensor holding only those yields 0.
    if (std::isfinite(x)) ans = std::max(ans, std::fabs(x));
  }
  return ans;
}

}  // namespace trelvo
