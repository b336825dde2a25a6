/*
 * Tests PackPaddedSequence on small batches whose values encode utterance, frame and dimension, so
 * each packed row can be read off directly. The cases cover frame-major order over the utterances
 * still active, sorting by decreasing length with empty utterances last, an all-empty batch, and
 * refusal of lengths that do not fit the encoder output. The fixture owns the buffers that the
 * input tensors point at. Each Batch or Lengths call replaces the previous buffer, so a tensor
 * from an earlier call must not be used after the next one.
 */
#include "csrc/packed-sequence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class PackPaddedSequenceTest : public ::testing::Test {
 protected:
  // Encoder output [n, t, e] whose value at (u, f, d) is 100 u + 10 f + d.
  Ort::Value Batch(int64_t n, int64_t t, int64_t e) {
    // Resizing may move the buffer, which is why only the tensor from the latest Batch call may be
    // used.
    values_.resize(n * t * e);
    for (int64_t u = 0; u < n; ++u) {
      for (int64_t f = 0; f < t; ++f) {
        // For example, (u, f, d) = (1, 2, 0) holds 120.
        for (int64_t d = 0; d < e; ++d) values_[(u * t + f) * e + d] = 100 * u + 10 * f + d;
      }
    }
    const std::vector<int64_t> shape = {n, t, e};
    return Ort::Value::CreateTensor<float>(memory_info_, values_.data(), values_.size(),
                                           shape.data(), shape.size());
  }

  Ort::Value Lengths(std::vector<int64_t> lengths) {
    lengths_ = std::move(lengths);
    const int64_t n = static_cast<int64_t>(lengths_.size());
    // A rank-1 tensor of N values; &n serves as the one-element shape.
    return Ort::Value::CreateTensor<int64_t>(memory_info_, lengths_.data(), lengths_.size(), &n, 1);
  }

  static std::vector<float> Values(const Ort::Value &v) {
    const float *p = v.GetTensorData<float>();
    return {p, p + v.GetTensorTypeAndShapeInfo().GetElementCount()};
  }

  Ort::AllocatorWithDefaultOptions allocator_;
  Ort::MemoryInfo memory_info_ = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  std::vector<float> values_;
  std::vector<int64_t> lengths_;
};

// With lengths 3 and 1, frame 0 holds both utterances (0 and 100) and frames 1 and 2 hold only
// utterance 0 (10 and 20). That gives batch sizes 2, 1, 1 and four rows in all.
TEST_F(PackPaddedSequenceTest, RowsGoFrameByFrameOverTheUtterancesStillActive) {
  const Ort::Value x = Batch(2, 3, 1);
  const Ort::Value len = Lengths({3, 1});
  PackedSequence p = PackPaddedSequence(allocator_, &x, &len);
  EXPECT_THAT(p.sorted_indexes, ElementsAre(0, 1));
  EXPECT_THAT(p.batch_sizes, ElementsAre(2, 1, 1));
  EXPECT_THAT(Values(p.data), ElementsAre(0, 100, 10, 20));
  // A view of rows 1 and 2.
  const Ort::Value rows = p.Get(1, 2);
  EXPECT_THAT(rows.GetTensorTypeAndShapeInfo().GetShape(), ElementsAre(2, 1));
  EXPECT_THAT(Values(rows), ElementsAre(100, 10));
  // Get returns a view, not a copy: with E = 1, row 1 starts one float past the start of data.
  EXPECT_EQ(rows.GetTensorData<float>(), p.data.GetTensorData<float>() + 1);
}

// A stable sort turns lengths 1, 0, 2 into the order 2, 0, 1. Frame 0 packs rows of utterances 2
// and 0, frame 1 only of 2. Utterance 1 contributes no row, though it stays in sorted_indexes.
TEST_F(PackPaddedSequenceTest, SortsByDecreasingLengthAndSkipsEmptyUtterances) {
  const Ort::Value x = Batch(3, 2, 2);
  const Ort::Value len = Lengths({1, 0, 2});
  PackedSequence p = PackPaddedSequence(allocator_, &x, &len);
  EXPECT_THAT(p.sorted_indexes, ElementsAre(2, 0, 1));
  EXPECT_THAT(p.batch_sizes, ElementsAre(2, 1));
  EXPECT_THAT(p.data.GetTensorTypeAndShapeInfo().GetShape(), ElementsAre(3, 2));
  EXPECT_THAT(Values(p.data), ElementsAre(200, 201, 0, 1, 210, 211));
}

TEST_F(PackPaddedSequenceTest, AllEmptyGivesNoFrames) {
  const Ort::Value x = Batch(2, 3, 2);
  const Ort::Value len = Lengths({0, 0});
  PackedSequence p = PackPaddedSequence(allocator_, &x, &len);
  // The longest length is 0, so no frame is emitted, yet data still has the shape [0, E].
  EXPECT_TRUE(p.batch_sizes.empty());
  EXPECT_THAT(p.data.GetTensorTypeAndShapeInfo().GetShape(), ElementsAre(0, 2));
}

TEST_F(PackPaddedSequenceTest, LengthsThatDoNotFitTheEncoderOutputAreRefused) {
  const Ort::Value x = Batch(2, 3, 1);
  // The lengths are too long for T = 3, negative, and one value for two utterances; all three
  // messages contain the checked phrase.
  for (const std::vector<int64_t> &bad :
       {std::vector<int64_t>{4, 1}, std::vector<int64_t>{-1, 1}, std::vector<int64_t>{3}}) {
    const Ort::Value len = Lengths(bad);
    try {
      PackPaddedSequence(allocator_, &x, &len);
      ADD_FAILURE() << "accepted " << ::testing::PrintToString(bad);
    } catch (const Ort::Exception &e) {
      EXPECT_THAT(e.what(), HasSubstr("encoder output length"));
    }
  }
  std::vector<int32_t> int32_lengths = {3, 1};
  const int64_t n = 2;
  const Ort::Value len32 =
      Ort::Value::CreateTensor<int32_t>(memory_info_, int32_lengths.data(), 2, &n, 1);
  // The count and range are right here, but int32 elements are refused as well.
  EXPECT_THROW(PackPaddedSequence(allocator_, &x, &len32), Ort::Exception);
}

}  // namespace
}  // namespace trelvo
