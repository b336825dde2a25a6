/*
 * Tests both PadSequence overloads on [frames, dim] tensors filled with consecutive values. The
 * cases cover padding at the end of shorter items, a single item, an item with zero frames, and
 * agreement between copying tensors and writing items through a FrameWriter in both layouts. The
 * fixture owns the buffers that the input tensors point at, and a small helper reads any float
 * tensor back as a vector.
 */
#include "csrc/pad-sequence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "csrc/onnx-utils.h"

namespace trelvo {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::FloatEq;

// Padding value shared by several tests.
constexpr float kLogFloor = -23.02585f;

class PadSequenceTest : public ::testing::Test {
 protected:
  // A [frames, dim] tensor over values first, first + 1, ...
  Ort::Value Matrix(int64_t frames, int64_t dim, float first) {
    // emplace_back returns the new buffer of frames * dim zeros, which iota then overwrites with
    // first, first + 1, and so on.
    std::vector<float> &buf = buffers_.emplace_back(frames * dim);
    std::iota(buf.begin(), buf.end(), first);
    const std::vector<int64_t> shape = {frames, dim};
    return Ort::Value::CreateTensor<float>(memory_info_, buf.data(), buf.size(), shape.data(),
                                           shape.size());
  }

  static std::vector<float> Values(const Ort::Value &v) {
    const float *p = v.GetTensorData<float>();
    return {p, p + v.GetTensorTypeAndShapeInfo().GetElementCount()};
  }

  Ort::AllocatorWithDefaultOptions allocator_;
  Ort::MemoryInfo memory_info_ = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  std::vector<std::vector<float>> buffers_;
};

TEST_F(PadSequenceTest, PadsShorterRowsAtTheEnd) {
  buffers_.reserve(2);
  const Ort::Value a = Matrix(2, 80, 0);
  const Ort::Value b = Matrix(5, 80, 1000);
  const Ort::Value x = PadSequence(allocator_, {&a, &b}, kLogFloor);
  EXPECT_THAT(x.GetTensorTypeAndShapeInfo().GetShape(), ElementsAre(2, 5, 80));
  const std::vector<float> v = Values(x);
  // Each batch row holds 5 x 80 = 400 values: row 0 is a's 160 values followed by 240 padding
  // values, and row 1 is b unchanged.
  const std::vector<float> row0(v.begin(), v.begin() + 400);
  const std::vector<float> row1(v.begin() + 400, v.end());
  EXPECT_EQ(std::vector<float>(row0.begin(), row0.begin() + 160), Values(a));
  EXPECT_THAT(std::vector<float>(row0.begin() + 160, row0.end()), Each(FloatEq(kLogFloor)));
  EXPECT_EQ(row1, Values(b));
  // The inputs are left as they were.
  EXPECT_EQ(Values(a)[159], 159);
}

TEST_F(PadSequenceTest, SingleTensorIsCopiedIntoABatchOfOne) {
  const Ort::Value a = Matrix(3, 4, 7);
  const Ort::Value x = PadSequence(allocator_, {&a}, kLogFloor);
  EXPECT_THAT(x.GetTensorTypeAndShapeInfo().GetShape(), ElementsAre(1, 3, 4));
  // With one item nothing is padded, so the values equal the input in order.
  EXPECT_EQ(Values(x), Values(a));
}

TEST_F(PadSequenceTest, EqualLengthsGetNoPadding) {
  buffers_.reserve(3);
  const Ort::Value a = Matrix(2, 3, 0);
  const Ort::Value b = Matrix(2, 3, 6);
  const Ort::Value c = Matrix(0, 3, 0);  // an empty stream in the batch
  // Items have 2, 2 and 0 frames: a and b get no padding, and all 2 x 3 values of c's row are
  // padding.
  const Ort::Value x = PadSequence(allocator_, {&a, &b, &c}, -1);
  EXPECT_THAT(x.GetTensorTypeAndShapeInfo().GetShape(), ElementsAre(3, 2, 3));
  EXPECT_THAT(Values(x), ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1));
}

TEST_F(PadSequenceTest, WrittenItemsMatchCopiedTensorsInBothLayouts) {
  buffers_.reserve(2);
  const Ort::Value a = Matrix(2, 3, 0);
  const Ort::Value b = Matrix(4, 3, 100);
  const std::vector<const Ort::Value *> items = {&a, &b};
  // Copies item i through the callback, as the tensor overload does itself.
  const FrameWriter write = [&items](int32_t i, float *dst) {
    const std::vector<float> v = Values(*items[i]);
    std::copy(v.begin(), v.end(), dst);
  };
  const Ort::Value copied = PadSequence(allocator_, items, kLogFloor);
  const Ort::Value written = PadSequence(allocator_, {2, 4}, 3, kLogFloor, false, write);
  EXPECT_THAT(written.GetTensorTypeAndShapeInfo().GetShape(), ElementsAre(2, 4, 3));
  EXPECT_EQ(Values(written), Values(copied));
  // Channels first gives [N, C, max T], which must equal swapping the last two axes of the
  // frames-first batch, padding included.
  const Ort::Value first = PadSequence(allocator_, {2, 4}, 3, kLogFloor, true, write);
  EXPECT_THAT(first.GetTensorTypeAndShapeInfo().GetShape(), ElementsAre(2, 3, 4));
  EXPECT_EQ(Values(first), Values(SwapLastTwoAxes(allocator_, &copied)));
}

}  // namespace
}  // namespace trelvo
