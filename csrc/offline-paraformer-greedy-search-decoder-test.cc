/*
 * Tests the Paraformer greedy decoder on hand-built tensors. Scores places a best class at each
 * position, Peaks marks chosen positions above the 0.9999 threshold, and Decode runs a decoder
 * with end token 2 and token counts it never reads. The cases cover cutting at the first end
 * token, ties, timestamps at 20 ms per peak position with the last one dropped, timestamps kept
 * only when their count matches the tokens, a peak exactly at the threshold, and a peak signal
 * with too few rows.
 */
#include "csrc/offline-paraformer-greedy-search-decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatEq;
using ::testing::IsEmpty;

constexpr int32_t kVocab = 5;
constexpr int32_t kEos = 2;
// Used in place of a class in the best lists; positions marked this way have classes 3 and 4 both
// scoring 2.0, so the decoder must pick 3.
constexpr int32_t kTie = -1;  // classes 3 and 4 tie for best

Ort::Value Tensor(const std::vector<int64_t> &shape, const std::vector<float> &values) {
  Ort::AllocatorWithDefaultOptions allocator;
  Ort::Value v = Ort::Value::CreateTensor<float>(allocator, shape.data(), shape.size());
  std::copy(values.begin(), values.end(), v.GetTensorMutableData<float>());
  return v;
}

// Scores [N, T, kVocab] whose position t of utterance b has its best class at best[b][t].
Ort::Value Scores(const std::vector<std::vector<int32_t>> &best) {
  std::vector<float> values;
  for (const auto &utterance : best) {
    for (const int32_t y : utterance) {
      for (int32_t k = 0; k < kVocab; ++k) {
        // The chosen class scores 2.0 and every other class -1.0, so the arg-max is unambiguous
        // everywhere except at kTie positions.
        values.push_back(k == y || (y == kTie && k >= 3) ? 2.0f : -1.0f);
      }
    }
  }
  return Tensor({static_cast<int64_t>(best.size()), static_cast<int64_t>(best[0].size()), kVocab},
                values);
}

// Peak signal [rows, P] with 1.0 at the given positions of each row.
Ort::Value Peaks(const std::vector<std::vector<int32_t>> &marks, int64_t num_peaks) {
  // Unmarked positions hold 0.5, well under the 0.9999 threshold.
  std::vector<float> values(marks.size() * num_peaks, 0.5f);
  for (size_t b = 0; b < marks.size(); ++b) {
    for (const int32_t j : marks[b]) values[b * num_peaks + j] = 1.0f;
  }
  return Tensor({static_cast<int64_t>(marks.size()), num_peaks}, values);
}

// Float zeros are enough here because the decoder never reads the token counts.
Ort::Value TokenNum(int64_t n) { return Tensor({n}, std::vector<float>(n, 0.0f)); }

std::vector<OfflineParaformerDecoderResult> Decode(Ort::Value scores, Ort::Value peaks) {
  const int64_t n = scores.GetTensorTypeAndShapeInfo().GetShape()[0];
  OfflineParaformerGreedySearchDecoder decoder(kEos);
  return decoder.Decode(std::move(scores), TokenNum(n), std::move(peaks));
}

TEST(OfflineParaformerGreedySearchDecoderTest, TokensUntilTheFirstEndOfSentence) {
  const auto results =
      Decode(Scores({{3, 4, kEos, 3}, {kEos, 3, 3, 3}, {kTie, 1, 0, 4}}), Ort::Value{nullptr});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_THAT(results[0].tokens, ElementsAre(3, 4));
  EXPECT_THAT(results[1].tokens, IsEmpty());
  // Ties go to the lower index; without an end-of-sentence every position counts.
  EXPECT_THAT(results[2].tokens, ElementsAre(3, 1, 0, 4));
  for (const auto &r : results) EXPECT_THAT(r.timestamps, IsEmpty());
}

TEST(OfflineParaformerGreedySearchDecoderTest, PeaksGiveTimestampsWithoutTheLastOne) {
  // Peaks at 3, 7 and 12 give 0.06, 0.14 and 0.24 s; the last is dropped, leaving two times for
  // the two tokens.
  const auto results = Decode(Scores({{3, 4, kEos}}), Peaks({{3, 7, 12}}, 15));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_THAT(results[0].timestamps, ElementsAre(FloatEq(0.06f), FloatEq(0.14f)));
}

TEST(OfflineParaformerGreedySearchDecoderTest, TimestampsOnlyWhenTheyMatchTheTokens) {
  // Entry 0: two tokens, three peaks (two left); entry 1: one token, three peaks (two
  // left); entry 2: no token, no peak.
  const auto results = Decode(Scores({{3, 4, kEos}, {3, kEos, kEos}, {kEos, kEos, kEos}}),
                              Peaks({{1, 5, 9}, {1, 2, 9}, {}}, 10));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_THAT(results[0].timestamps, ElementsAre(FloatEq(0.02f), FloatEq(0.1f)));
  EXPECT_THAT(results[1].timestamps, IsEmpty());
  EXPECT_THAT(results[2].timestamps, IsEmpty());
  EXPECT_THAT(results[1].tokens, ElementsAre(3));
}

TEST(OfflineParaformerGreedySearchDecoderTest, PeakOfExactlyTheThresholdDoesNotCount) {
  // Only the two 1.0 values at positions 1 and 3 count, giving 0.02 and 0.06 s; dropping the last
  // leaves 0.02. The test relies on 0.9999f not exceeding the double 0.9999.
  Ort::Value peaks = Tensor({1, 4}, {0.9999f, 1.0f, 0.5f, 1.0f});
  const auto results = Decode(Scores({{3, kEos}}), std::move(peaks));
  EXPECT_THAT(results[0].timestamps, ElementsAre(FloatEq(0.02f)));
}

TEST(OfflineParaformerGreedySearchDecoderTest, PeakSignalOfFewerRowsThanUtterancesIsIgnored) {
  // One row of 6 values serves two utterances, fewer than 2 x 6 elements, so both results lose
  // their timestamps while their tokens are still decoded.
  const auto results = Decode(Scores({{3, kEos}, {4, kEos}}), Peaks({{1, 4}}, 6));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_THAT(results[0].tokens, ElementsAre(3));
  EXPECT_THAT(results[1].tokens, ElementsAre(4));
  EXPECT_THAT(results[0].timestamps, IsEmpty());
  EXPECT_THAT(results[1].timestamps, IsEmpty());
}

}  // namespace
}  // namespace trelvo
