/*
 * Tests for the Qwen3-ASR sampler: greedy picks at or below a temperature of 1e-6, the top_p
 * nucleus, repeatable seeded draws, the argmax fallback when scaled scores overflow, and reading
 * one row of float32, float16, uint16 or other logits tensors. Draws samples 400 times at
 * temperature 1 and keeps the distinct tokens, so a test can compare which tokens can come out
 * rather than one random result.
 */
#include "csrc/qwen3-asr-sampler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace trelvo {
namespace {

using ::testing::ElementsAre;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A span over the vector's own floats, marked as not half precision; the vector must outlive the
// span.
FloatSpan Row(const std::vector<float> &v) {
  return {v.data(), false, static_cast<int64_t>(v.size())};
}

// The distinct tokens of 400 draws.
std::set<int64_t> Draws(Qwen3AsrSampler *s, const std::vector<float> &scores, float top_p,
                        int64_t excluded = -1) {
  std::set<int64_t> seen;
  // Even a token with weight 0.1 is missed by all 400 draws with a chance of 0.9^400, so the set
  // shows the reachable tokens.
  for (int i = 0; i < 400; ++i) seen.insert(s->SampleToken(Row(scores), 1.0f, top_p, excluded));
  return seen;
}

// Each case traces the greedy rule: {1,3,3,2} gives 1 because ties keep the first, NaN and
// infinities are skipped so {NaN,inf,2,5} gives 3, excluding 1 moves the pick to 2, and no usable
// score at all gives 0.
TEST(Qwen3AsrSamplerTest, GreedyTakesTheFirstLargestFiniteScore) {
  Qwen3AsrSampler s(42);
  const struct {
    std::vector<float> scores;
    int64_t excluded, token;
  } cases[] = {
      {{1, 3, 3, 2}, -1, 1}, {{kNaN, kInf, 2, 5}, -1, 3},
      {{1, 3, 3, 2}, 1, 2},  {{kNaN, -kInf, kInf}, -1, 0},
      {{7}, 0, 0},           {{-1, -2}, -1, 0},
  };
  for (const auto &c : cases) {
    // 1e-6 itself is still greedy because the threshold is inclusive.
    for (const float temperature : {0.0f, 1e-6f}) {
      EXPECT_EQ(s.SampleToken(Row(c.scores), temperature, 0.8f, c.excluded), c.token);
    }
  }
  EXPECT_EQ(s.SampleToken({}, 1.0f, 1.0f, -1), 0);

  // Greedy choices draw nothing: a sampler that made them draws as a fresh one does.
  Qwen3AsrSampler fresh(42);
  // A greedy pick never calls the generator, so `s` is in the same state as `fresh` and both make
  // the same draw.
  EXPECT_EQ(s.SampleToken(Row({1, 1, 1, 1, 1, 1}), 1.0f, 1.0f, -1),
            fresh.SampleToken(Row({1, 1, 1, 1, 1, 1}), 1.0f, 1.0f, -1));
}

TEST(Qwen3AsrSamplerTest, TopPKeepsTheSmallestNucleus) {
  Qwen3AsrSampler s(7);
  const std::vector<float> p = {0.1f, 0.45f, 0.3f, 0.15f};
  std::vector<float> scores;
  for (const float x : p) scores.push_back(std::log(x));
  EXPECT_THAT(Draws(&s, scores, 0.0f), ElementsAre(1));
  EXPECT_THAT(Draws(&s, scores, 0.5f), ElementsAre(1, 2));
  EXPECT_THAT(Draws(&s, scores, 0.8f), ElementsAre(1, 2, 3));
  EXPECT_THAT(Draws(&s, scores, 1.0f), ElementsAre(0, 1, 2, 3));
  // Excluded and non-finite scores are never drawn.
  EXPECT_THAT(Draws(&s, {1, kNaN, 1, -kInf, 1}, 1.0f, 2), ElementsAre(0, 4));
  // Tokens 0 and 4 have equal weight, so at top_p 0.9 the first alone gives a share of 0.5 and
  // both are kept.
  EXPECT_THAT(Draws(&s, {1, kNaN, 1, -kInf, 1}, 0.9f, 2), ElementsAre(0, 4));
}

TEST(Qwen3AsrSamplerTest, SeededDrawsRepeat) {
  const std::vector<float> scores(50, 0.0f);
  const auto sequence = [&scores](int32_t seed) {
    Qwen3AsrSampler s(seed);
    std::vector<int64_t> tokens;
    for (int i = 0; i < 20; ++i) tokens.push_back(s.SampleToken(Row(scores), 0.7f, 1.0f, -1));
    return tokens;
  };
  EXPECT_EQ(sequence(3), sequence(3));
  EXPECT_NE(sequence(3), sequence(4));
  // The seed -1 is cast to uint32, so it is an ordinary seed.
  EXPECT_EQ(sequence(-1), sequence(-1));  // taken as an unsigned seed
}

// Scores that overflow at the temperature fall back to the largest finite score.
TEST(Qwen3AsrSamplerTest, OverflowFallsBackToArgMax) {
  Qwen3AsrSampler s(1);
  // 3e38 / 1e-5 overflows to infinity, so the softmax is abandoned and the largest finite score,
  // index 1, is returned.
  EXPECT_EQ(s.SampleToken(Row({1e38f, 3e38f, 2e38f}), 1e-5f, 1.0f, -1), 1);
  EXPECT_EQ(ArgMaxFinite(Row({kNaN, 2, kInf, 2})), 1);
  EXPECT_EQ(ArgMaxFinite(Row({kNaN})), 0);
}

TEST(Qwen3AsrSamplerTest, ReadsTheRowOfAnyFloatLogits) {
  Qwen3AsrSampler s(1);
  Ort::AllocatorWithDefaultOptions allocator;
  const std::array<int64_t, 3> shape = {1, 2, 3};
  Ort::Value f = Ort::Value::CreateTensor<float>(allocator, shape.data(), 3);
  // Row 0 is {9,0,0} and row 1 is {0,0,9}. A temperature of 0 makes every pick greedy, and
  // excluding 2 in row 1 leaves a tie won by 0.
  const float values[] = {9, 0, 0, 0, 0, 9};
  std::copy(values, values + 6, f.GetTensorMutableData<float>());
  EXPECT_EQ(s.SampleFromLogitsRow(f, 0, 0, 1), 0);
  EXPECT_EQ(s.SampleFromLogitsRow(f, 1, 0, 1), 2);
  EXPECT_EQ(s.SampleFromLogitsRow(f, 1, 0, 1, 2), 0);
  EXPECT_EQ(s.SampleFromLogitsRow(f, 2, 0, 1), 0);  // no such row
  // Both 16-bit element types are read as half-precision bits.
  for (const auto type :
       {ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16, ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16}) {
    Ort::Value h = Ort::Value::CreateTensor(allocator, shape.data(), 3, type);
    const uint16_t half[] = {0, 0, 0x3C00, 0x4000, 0, 0};  // 1.0 and 2.0
    std::copy(half, half + 6, static_cast<uint16_t *>(h.GetTensorMutableRawData()));
    EXPECT_EQ(s.SampleFromLogitsRow(h, 0, 0, 1), 2);
    EXPECT_EQ(s.SampleFromLogitsRow(h, 1, 0, 1), 0);
  }
  Ort::Value i = Ort::Value::CreateTensor<int64_t>(allocator, shape.data(), 3);
  std::fill_n(i.GetTensorMutableData<int64_t>(), 6, 1);
  // int64 logits give a span without data, so the result is 0 even though every value is 1.
  EXPECT_EQ(s.SampleFromLogitsRow(i, 0, 0, 1), 0);
  // A batch of 0 holds no row, whatever T says.
  const std::array<int64_t, 3> no_batch = {0, 2, 3};
  const Ort::Value e = Ort::Value::CreateTensor<float>(allocator, no_batch.data(), 3);
  EXPECT_EQ(LogitsRow(e, 0).data, nullptr);
  EXPECT_EQ(s.SampleFromLogitsRow(e, 1, 0, 1), 0);
  const std::array<int64_t, 2> flat = {2, 3};
  EXPECT_EQ(
      s.SampleFromLogitsRow(Ort::Value::CreateTensor<float>(allocator, flat.data(), 2), 0, 0, 1),
      0);
}

}  // namespace
}  // namespace trelvo
