/*
 * Tests the greedy CTC decoder on hand-built log-probabilities over 4 classes. LogProbs turns a
 * list of winning classes per frame into an [N, T, 4] float tensor, and Lengths turns a list into
 * an int64 [N] tensor. Each Case pairs one utterance's winners and length with the tokens and
 * frame indices the decoder must return. The cases cover collapsing, blanks, ties, lengths outside
 * [0, T], batches and a blank id other than 0.
 */
#include "csrc/offline-ctc-greedy-search-decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr int32_t kVocab = 4;
constexpr int32_t kBlank = 0;

// Log-probabilities [N, T, kVocab] in which frame t of utterance b has its best class at
// winners[b][t] (-1: the two classes 1 and 2 tie for best).
Ort::Value LogProbs(const std::vector<std::vector<int32_t>> &winners) {
  // T comes from winners[0], so every utterance must list the same number of frames and the list
  // must not be empty; p fills the buffer in b, t, k order, with the winner at -0.1 and the rest
  // at -5.0.
  Ort::AllocatorWithDefaultOptions allocator;
  const std::array<int64_t, 3> shape = {static_cast<int64_t>(winners.size()),
                                        static_cast<int64_t>(winners[0].size()), kVocab};
  Ort::Value v = Ort::Value::CreateTensor<float>(allocator, shape.data(), shape.size());
  float *p = v.GetTensorMutableData<float>();
  for (const auto &utt : winners) {
    for (int32_t y : utt) {
      for (int32_t k = 0; k < kVocab; ++k, ++p) {
        *p = (k == y || (y == -1 && (k == 1 || k == 2))) ? -0.1f : -5.0f;
      }
    }
  }
  return v;
}

Ort::Value Lengths(const std::vector<int64_t> &lengths) {
  Ort::AllocatorWithDefaultOptions allocator;
  const int64_t n = static_cast<int64_t>(lengths.size());
  Ort::Value v = Ort::Value::CreateTensor<int64_t>(allocator, &n, 1);
  std::copy(lengths.begin(), lengths.end(), v.GetTensorMutableData<int64_t>());
  return v;
}

struct Case {
  const char *name;
  std::vector<int32_t> winners;
  int64_t length;
  std::vector<int64_t> tokens;
  std::vector<int32_t> timestamps;
};

// In TieGoesToLowerIndex classes 1 and 2 share the best score and 1 is expected; 1000 and -3 are
// lengths outside [0, 2] that must act as 2 and 0.
TEST(OfflineCtcGreedySearchDecoderTest, OneUtterance) {
  const std::vector<Case> cases = {
      {"RepeatsCollapse", {1, 1, 2}, 3, {1, 2}, {0, 2}},
      {"BlankSeparatesRepeats", {1, kBlank, 1}, 3, {1, 1}, {0, 2}},
      {"TieGoesToLowerIndex", {-1, 3}, 2, {1, 3}, {0, 1}},
      {"AllBlank", {kBlank, kBlank, kBlank}, 3, {}, {}},
      {"ZeroLength", {1, 2, 3}, 0, {}, {}},
      {"FramesBeyondLengthIgnored", {1, 2, 3, 1, 2}, 3, {1, 2, 3}, {0, 1, 2}},
      {"LengthBeyondOutputIsClamped", {1, 2}, 1000, {1, 2}, {0, 1}},
      {"NegativeLengthDecodesNothing", {1, 2}, -3, {}, {}},
  };
  OfflineCtcGreedySearchDecoder decoder(kBlank);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto results = decoder.Decode(LogProbs({c.winners}), Lengths({c.length}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_THAT(results[0].tokens, ElementsAreArray(c.tokens));
    EXPECT_THAT(results[0].timestamps, ElementsAreArray(c.timestamps));
    EXPECT_THAT(results[0].words, IsEmpty());
  }
}

TEST(OfflineCtcGreedySearchDecoderTest, BatchKeepsOrderAndOwnLengths) {
  OfflineCtcGreedySearchDecoder decoder(kBlank);
  // The second length, 3, keeps only the frames 3, blank, 2: tokens 3 and 2 at frames 0 and 2.
  const auto results =
      decoder.Decode(LogProbs({{1, 2, 3, 3, 3}, {3, kBlank, 2, 1, 1}}), Lengths({5, 3}));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_THAT(results[0].tokens, ElementsAre(1, 2, 3));
  EXPECT_THAT(results[1].tokens, ElementsAre(3, 2));
  EXPECT_THAT(results[1].timestamps, ElementsAre(0, 2));
}

TEST(OfflineCtcGreedySearchDecoderTest, BlankIdNeedNotBeZero) {
  OfflineCtcGreedySearchDecoder decoder(3);
  // With blank 3: class 0 at frame 0, the blank at 1, class 0 again at 2 (kept, as the previous
  // winner was the blank), class 1 at 3.
  const auto results = decoder.Decode(LogProbs({{0, 3, 0, 1}}), Lengths({4}));
  EXPECT_THAT(results[0].tokens, ElementsAre(0, 0, 1));
  EXPECT_THAT(results[0].timestamps, ElementsAre(0, 2, 3));
}

}  // namespace
}  // namespace trelvo
