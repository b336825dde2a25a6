/*
 * Tests the tensor helpers of the Qwen3-ASR recognizer: cutting trailing silent audio frames and
 * reporting total silence, keeping the first frames, checking a span for finite values, building
 * cache positions, and the absolute maximum of a tensor. Floats and Halves build tensors of a
 * given shape with the default allocator; Values reads a float tensor back.
 */
#include "csrc/qwen3-asr-tensors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace trelvo {
namespace {

using ::testing::ElementsAre;

std::vector<int64_t> Shape(const Ort::Value &v) { return v.GetTensorTypeAndShapeInfo().GetShape(); }

Ort::Value Floats(const std::vector<float> &values, const std::vector<int64_t> &shape) {
  Ort::AllocatorWithDefaultOptions allocator;
  Ort::Value v = Ort::Value::CreateTensor<float>(allocator, shape.data(), shape.size());
  // `values` must hold exactly as many elements as the shape describes.
  std::copy(values.begin(), values.end(), v.GetTensorMutableData<float>());
  return v;
}

Ort::Value Halves(const std::vector<uint16_t> &values, const std::vector<int64_t> &shape) {
  Ort::AllocatorWithDefaultOptions allocator;
  Ort::Value v = Ort::Value::CreateTensor(allocator, shape.data(), shape.size(),
                                          ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16);
  std::copy(values.begin(), values.end(), static_cast<uint16_t *>(v.GetTensorMutableRawData()));
  return v;
}

std::vector<float> Values(const Ort::Value &v) {
  const float *p = v.GetTensorData<float>();
  return {p, p + v.GetTensorTypeAndShapeInfo().GetElementCount()};
}

TEST(Qwen3AsrTensorsTest, TrimsTrailingSilentFrames) {
  Ort::AllocatorWithDefaultOptions allocator;
  bool silent = false;
  // The frames of [1, 5, 2] are (0,1), (0,0), (-2,0), (1e-6,0) and (0,0). Only the last two are
  // cut, which shows 1e-6 counts as silence, while the silent frame in the middle stays.
  Ort::Value a = TrimTrailingSilentFrames(Floats({0, 1, 0, 0, -2, 0, 1e-6f, 0, 0, 0}, {1, 5, 2}),
                                          allocator, &silent);
  EXPECT_FALSE(silent);
  EXPECT_THAT(Shape(a), ElementsAre(1, 3, 2));
  EXPECT_THAT(Values(a), ElementsAre(0, 1, 0, 0, -2, 0));

  // float16: 0x0001 (6e-8) is silence, 0x3C00 (1.0) is not.
  const Ort::Value h =
      TrimTrailingSilentFrames(Halves({0x3C00, 0x0001, 0x0001}, {1, 3, 1}), allocator, &silent);
  EXPECT_THAT(Shape(h), ElementsAre(1, 1, 1));

  // Nothing to cut, silence throughout, and tensors of another shape stay as they are.
  EXPECT_THAT(Shape(TrimTrailingSilentFrames(Floats({0, 5}, {1, 2, 1}), allocator, &silent)),
              ElementsAre(1, 2, 1));
  EXPECT_FALSE(silent);
  // A tensor that is silent throughout keeps all its frames and sets the flag instead.
  EXPECT_THAT(Shape(TrimTrailingSilentFrames(Floats({0, 0}, {1, 2, 1}), allocator, &silent)),
              ElementsAre(1, 2, 1));
  EXPECT_TRUE(silent);
  // Reset, so that the next check shows a batch of 2 does not report silence rather than seeing
  // the earlier true.
  silent = false;
  EXPECT_THAT(Shape(TrimTrailingSilentFrames(Floats({0, 0}, {2, 1, 1}), allocator, &silent)),
              ElementsAre(2, 1, 1));
  EXPECT_FALSE(silent);
  // A null flag is accepted.
  EXPECT_THAT(Shape(TrimTrailingSilentFrames(Floats({0, 0}, {1, 2, 1}), allocator, nullptr)),
              ElementsAre(1, 2, 1));
}

TEST(Qwen3AsrTensorsTest, TruncatesToTheFirstFrames) {
  Ort::AllocatorWithDefaultOptions allocator;
  EXPECT_THAT(Values(TruncateAudioFrames(Floats({1, 2, 3, 4, 5, 6}, {1, 3, 2}), 2, allocator)),
              ElementsAre(1, 2, 3, 4));
  // A keep of 0, of exactly T, of more than T or of a negative number leaves the tensor uncut.
  for (const int64_t keep : {0, 3, 4, -1}) {
    EXPECT_THAT(Shape(TruncateAudioFrames(Floats({1, 2, 3, 4, 5, 6}, {1, 3, 2}), keep, allocator)),
                ElementsAre(1, 3, 2));
  }
  const Ort::Value h = TruncateAudioFrames(Halves({1, 2, 3}, {1, 3, 1}), 1, allocator);
  EXPECT_THAT(Shape(h), ElementsAre(1, 1, 1));
  // Half data is cut without conversion: the raw bits 0x0001 survive.
  EXPECT_EQ(static_cast<const uint16_t *>(h.GetTensorRawData())[0], 1);
}

TEST(Qwen3AsrTensorsTest, TellsFiniteRows) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    std::vector<float> values;
    bool finite;
  } floats[] = {{{1, -3e38f, 0}, true}, {{1, std::nanf("")}, false}, {{-inf}, false}, {{}, true}};
  for (const auto &c : floats) {
    EXPECT_EQ(
        (FloatSpan{c.values.data(), false, static_cast<int64_t>(c.values.size())}.AllFinite()),
        c.finite);
  }
  // float16: 0x7BFF is the largest finite value, 0x7C00 infinity, 0xFE00 a NaN.
  const struct {
    std::vector<uint16_t> values;
    bool finite;
  } halves[] = {{{0x3C00, 0x7BFF, 0xFBFF}, true}, {{0x3C00, 0x7C00}, false}, {{0xFE00}, false}};
  for (const auto &c : halves) {
    EXPECT_EQ((FloatSpan{c.values.data(), true, static_cast<int64_t>(c.values.size())}.AllFinite()),
              c.finite);
  }
}

TEST(Qwen3AsrTensorsTest, PositionsAndAbsMax) {
  Ort::AllocatorWithDefaultOptions allocator;
  const Ort::Value p = MakeCachePositions(allocator, 4);
  EXPECT_THAT(Shape(p), ElementsAre(4));
  const int64_t *q = p.GetTensorData<int64_t>();
  EXPECT_THAT(std::vector<int64_t>(q, q + 4), ElementsAre(0, 1, 2, 3));

  const float inf = std::numeric_limits<float>::infinity();
  // Infinity and NaN are ignored, so the answer is |-3|.
  EXPECT_EQ(TensorAbsMax(Floats({1, -3, inf, std::nanf("")}, {2, 2})), 3);
  EXPECT_EQ(TensorAbsMax(Halves({0xC000, 0x3C00}, {2})), 2);  // -2 and 1
  EXPECT_EQ(TensorAbsMax(Floats({}, {0, 3})), 0);
  // Only the first 2^20 values are read.
  std::vector<float> big(1048577, 1.0f);
  big.back() = 100;
  // 2^20 is 1048576, so the 100 at index 1048576 is not read.
  EXPECT_EQ(TensorAbsMax(Floats(big, {1048577})), 1);
  const std::array<int64_t, 1> n = {2};
  Ort::Value ints = Ort::Value::CreateTensor<int64_t>(allocator, n.data(), 1);
  std::fill_n(ints.GetTensorMutableData<int64_t>(), 2, 7);
  // A tensor of a type other than float32 or float16 gives 0.
  EXPECT_EQ(TensorAbsMax(ints), 0);
}

}  // namespace
}  // namespace trelvo
