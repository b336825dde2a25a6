#include "csrc/seq2seq-greedy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace trelvo {
namespace {

template <typename T>
Ort::Value Tensor(std::vector<T> *values, const std::vector<int64_t> &shape) {
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  return Ort::Value::CreateTensor(memory, values->data(), values->size(), shape.data(),
                                  shape.size());
}

TEST(GreedyTokenTest, LargestOfTheFirstRowLowestIndexOnTies) {
  std::vector<float> ties = {0, 3, 1, 3, /* second row */ 9, 9, 9, 9};
  EXPECT_EQ(GreedyToken(Tensor(&ties, {1, 2, 4})), 1);
  std::vector<float> scores = {5, 3, 1, 9};
  EXPECT_EQ(GreedyToken(Tensor(&scores, {1, 1, 4})), 3);
  EXPECT_EQ(GreedyToken(Tensor(&scores, {1, 1, 2, 2})), 0);  // V = 2 of a 4-d tensor
}

// Scores that cannot be read as [1, L, V] raise the error a failed run raises, so that the
// recognizers catch them per stream.
TEST(GreedyTokenTest, RefusesScoresItCannotRead) {
  std::vector<float> floats = {1, 2, 3, 4};
  std::vector<int64_t> ints = {1, 2, 3, 4};
  EXPECT_THROW(GreedyToken(Tensor(&floats, {1, 4})), Ort::Exception);     // 2-d
  EXPECT_THROW(GreedyToken(Tensor(&ints, {1, 1, 4})), Ort::Exception);    // not float
  EXPECT_THROW(GreedyToken(Tensor(&floats, {4, 1, 0})), Ort::Exception);  // V = 0
  std::vector<float> none;
  EXPECT_THROW(GreedyToken(Tensor(&none, {0, 1, 4})), Ort::Exception);  // no row
}

TEST(TokenBudgetTest, TruncatedAndClampedBeforeTheConversion) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  EXPECT_EQ(TokenBudget(2.5, 8, kMax), 20);
  EXPECT_EQ(TokenBudget(2.4, 6, kMax), 14);
  EXPECT_EQ(TokenBudget(2.5, 8, 15), 15);
  EXPECT_EQ(TokenBudget(2.5, 0, 15), 0);
  EXPECT_EQ(TokenBudget(2.5, -3, 15), 0);
  EXPECT_EQ(TokenBudget(2.5, kMax, 32), 32);
  EXPECT_EQ(TokenBudget(1e12, 15, kMax), kMax);
}

}  // namespace
}  // namespace trelvo
