#include "csrc/offline-whisper-timestamps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace trelvo {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pointwise;

// A small vocabulary in Whisper's layout: text 0..2, end of text, no timestamps, then
// 100 timestamps (0.00 .. 1.98 s).
constexpr int32_t kEot = 3, kNoTimestamps = 4, kTb = 5, kVocab = kTb + 100;
const std::vector<int64_t> kPrompt = {0, 1};

// Token id of the timestamp at `seconds`.
int64_t Ts(float seconds) { return kTb + std::lround(seconds / 0.02f); }

// The ids whose logits stay finite after the rules, for all-zero logits (or `logits`).
std::vector<int32_t> Allowed(const std::vector<int64_t> &decoded, int32_t max_initial = -1,
                             std::vector<float> logits = std::vector<float>(kVocab, 0.0f)) {
  std::vector<int64_t> tokens = kPrompt;
  tokens.insert(tokens.end(), decoded.begin(), decoded.end());
  ApplyTimestampRules(logits.data(), kVocab, tokens, static_cast<int32_t>(kPrompt.size()), kTb,
                      kNoTimestamps, kEot, max_initial);
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < kVocab; ++i) {
    if (std::isfinite(logits[i])) ids.push_back(i);
  }
  return ids;
}

std::vector<int32_t> Range(int32_t begin, int32_t end) {
  std::vector<int32_t> ids;
  for (int32_t i = begin; i < end; ++i) ids.push_back(i);
  return ids;
}

std::vector<int32_t> Join(std::vector<int32_t> a, const std::vector<int32_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ApplyTimestampRulesTest, KeepsTheTimestampsValid) {
  const int32_t text_token = 2;
  struct Case {
    std::string name;
    std::vector<int64_t> decoded;
    int32_t max_initial;
    std::vector<int32_t> allowed;
  };
  const std::vector<Case> cases = {
      {"first token is a timestamp of at most 1 s", {}, 50, Range(kTb, kTb + 51)},
      {"an initial limit past the vocabulary leaves every timestamp", {}, 1000, Range(kTb, kVocab)},
      {"after text and a closing stamp: a later stamp or the end",
       {Ts(0), text_token, Ts(1.2f)},
       -1,
       Join({kEot}, Range(Ts(1.2f), kVocab))},
      {"after a pair of stamps: text or the end",
       {Ts(0), text_token, Ts(1.2f), Ts(1.2f)},
       -1,
       Range(0, kNoTimestamps)},
      {"a single stamp counts as a pair", {Ts(0.2f)}, -1, Range(0, kNoTimestamps)},
      {"timestamps outweighing every text token are forced",
       {Ts(0.1f), text_token},
       -1,
       Range(Ts(0.1f) + 1, kVocab)},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Allowed(c.decoded, c.max_initial), c.allowed) << c.name;
  }

  // A text token more likely than all timestamps together is not pushed aside.
  std::vector<float> logits(kVocab, 0.0f);
  logits[text_token] = 10;  // above log(100 timestamps)
  EXPECT_EQ(Allowed({Ts(0.1f), text_token}, -1, logits),
            Join(Range(0, kNoTimestamps), Range(Ts(0.1f) + 1, kVocab)));
}

TEST(ExtractSegmentsTest, CutsAtTimestamps) {
  const auto segments = [](const std::vector<int32_t> &tokens) {
    std::vector<std::pair<std::pair<float, float>, std::vector<int32_t>>> ans;
    for (const OfflineWhisperSegment &s : ExtractSegments(tokens, kTb, kEot)) {
      ans.push_back({{s.start, s.end}, s.tokens});
    }
    return ans;
  };
  using Segs = decltype(segments({}));
  const int32_t a = 0, b = 1, c = 2;
  const auto ts = [](float seconds) { return static_cast<int32_t>(Ts(seconds)); };
  // Text before the first stamp is dropped; equal stamps give no empty segment.
  EXPECT_EQ(segments({a, ts(0), b, ts(1), ts(1), c}),
            (Segs{{{0.0f, 1.0f}, {b}}, {{1.0f, -1.0f}, {c}}}));
  EXPECT_EQ(segments({ts(0), ts(0.5f)}), Segs{});
  EXPECT_EQ(segments({a, b}), Segs{});
  // The end of text closes an open segment and ends the list.
  EXPECT_EQ(segments({ts(0), b, kEot, ts(1), c, ts(1.2f)}), (Segs{{{0.0f, -1.0f}, {b}}}));
  EXPECT_EQ(segments({ts(0.5f), kEot}), Segs{});
}

// Attention of one head whose row r weighs the frames [blocks[r].first, blocks[r].second)
// 10 and every other frame 0.
std::vector<float> BlockAttention(const std::vector<std::pair<int32_t, int32_t>> &blocks,
                                  int32_t frames) {
  std::vector<float> w(blocks.size() * frames, 0.0f);
  for (size_t r = 0; r < blocks.size(); ++r) {
    for (int32_t f = blocks[r].first; f < blocks[r].second; ++f) w[r * frames + f] = 10;
  }
  return w;
}

WhisperAttention View(const std::vector<float> &w, int32_t rows, int32_t frames) {
  return {w.data(), 1, rows, frames};
}

MATCHER(Near, "") { return std::fabs(std::get<0>(arg) - std::get<1>(arg)) < 1e-4f; }

// The start row (position 0) and two text rows: the first attends frames 0..144 (up to
// 2.90 s), the second the rest.
constexpr int32_t kFrames = 195;  // 3.90 s
const std::vector<float> kTwoTokens = BlockAttention({{0, 145}, {0, 145}, {145, kFrames}}, kFrames);

TEST(ComputeDtwTimestampsTest, AlignsTokensToTheirFrames) {
  const WhisperTokenTimes t = ComputeDtwTimestamps(View(kTwoTokens, 3, kFrames), 0, 1, 2, {});
  EXPECT_THAT(t.starts, Pointwise(Near(), std::vector<float>{0.0f, 2.90f}));
  EXPECT_THAT(t.durations, Pointwise(Near(), std::vector<float>{2.90f, 1.00f}));

  // Only the audio frames take part: the last token ends with them.
  const WhisperTokenTimes audio = ComputeDtwTimestamps(View(kTwoTokens, 3, kFrames), 150, 1, 2, {});
  EXPECT_THAT(audio.durations, Pointwise(Near(), std::vector<float>{2.90f, 0.10f}));
  // An audio length of 0, or of the whole width, uses every frame.
  for (const int32_t a : {0, kFrames, kFrames + 10}) {
    EXPECT_EQ(ComputeDtwTimestamps(View(kTwoTokens, 3, kFrames), a, 1, 2, {}).durations,
              t.durations);
  }
  // Tokens beyond the alignment repeat the last start with no duration.
  const WhisperTokenTimes more = ComputeDtwTimestamps(View(kTwoTokens, 3, kFrames), 0, 1, 4, {});
  EXPECT_THAT(more.starts, Pointwise(Near(), std::vector<float>{0.0f, 2.90f, 2.90f, 2.90f}));
  EXPECT_THAT(more.durations, Pointwise(Near(), std::vector<float>{2.90f, 1.00f, 0.0f, 0.0f}));
}

// Deterministic noise in [-1, 1).
float Noise(uint32_t i) {
  i = i * 2654435761u + 12345u;
  i ^= i >> 13;
  i *= 2246822519u;
  i ^= i >> 16;
  i ^= i >> 7;
  return static_cast<float>(i % 20000) / 10000.0f - 1.0f;
}

// Noisy attention of two heads over 120 frames, the start row and four tokens whose
// frames are [0, 30), [30, 40), [40, 118) and [118, 120): each weight is noise of about
// 0.05, 0.1 more (of a strength per token) on its token's frames, and 0.3 more on about
// one frame in thirty, spikes of one frame scattered over every token row. The softmax,
// the column standardisation and the median filter keep the first three tokens on their
// frames; the last token's two frames at the edge, mirrored into the filter's window,
// are smoothed away, and it keeps only the last frame. Without any one of these steps,
// or with the edge repeated instead of mirrored, the times differ.
TEST(ComputeDtwTimestampsTest, SmoothsNoisyAttention) {
  constexpr uint32_t kSeed = 5;
  constexpr int32_t kHeads = 2, kRows = 5, kNoisyFrames = 120;
  const std::vector<int32_t> bounds = {0, 30, 40, 118, 120};
  std::vector<float> w(kHeads * kRows * kNoisyFrames);
  for (int32_t h = 0; h < kHeads; ++h) {
    for (int32_t r = 0; r < kRows; ++r) {
      for (int32_t f = 0; f < kNoisyFrames; ++f) {
        const uint32_t i = (h * kRows + r) * kNoisyFrames + f;
        float v = 0.05f * (1 + Noise(kSeed * 7919 + i));
        if (r >= 1 && f >= bounds[r - 1] && f < bounds[r]) {
          v += 0.1f * (1 + 0.5f * Noise(kSeed * 31 + r));
        }
        if (r >= 1 && Noise(kSeed * 104729 + i) > 0.93f) v += 0.3f;
        w[i] = v;
      }
    }
  }
  const WhisperTokenTimes t =
      ComputeDtwTimestamps({w.data(), kHeads, kRows, kNoisyFrames}, 0, 1, 4, {});
  EXPECT_THAT(t.starts, Pointwise(Near(), std::vector<float>{0.0f, 0.60f, 0.80f, 2.38f}));
  EXPECT_THAT(t.durations, Pointwise(Near(), std::vector<float>{0.60f, 0.20f, 1.58f, 0.02f}));
}

// Where every cost ties, the path takes the diagonal first, then the row above, then the
// frame before: walking back from the last frame, each token but the first gets one
// frame.
TEST(ComputeDtwTimestampsTest, TiesPreferTheDiagonal) {
  const std::vector<float> uniform(4 * 10, 0.25f);
  const WhisperTokenTimes t = ComputeDtwTimestamps(View(uniform, 4, 10), 0, 1, 3, {});
  EXPECT_THAT(t.starts, Pointwise(Near(), std::vector<float>{0.0f, 0.16f, 0.18f}));
  EXPECT_THAT(t.durations, Pointwise(Near(), std::vector<float>{0.16f, 0.02f, 0.02f}));
}

// Where the row above and the frame before tie below the diagonal, the path takes the
// row above. The first token attends the late frames and the second the early ones: at
// the last frame, the first token holding every frame (the row above) costs as much as
// the second token holding every frame (the frame before), and less than the diagonal.
// So the first token spans frames 0..6 and the second only the last; taking the frame
// before, both would start at 0.
TEST(ComputeDtwTimestampsTest, TiesPreferTheRowAboveToTheFrameBefore) {
  const std::vector<float> crossed = BlockAttention({{4, 8}, {0, 4}}, 8);
  const WhisperTokenTimes t = ComputeDtwTimestamps(View(crossed, 2, 8), 0, 0, 2, {});
  EXPECT_THAT(t.starts, Pointwise(Near(), std::vector<float>{0.0f, 0.14f}));
  EXPECT_THAT(t.durations, Pointwise(Near(), std::vector<float>{0.14f, 0.02f}));
}

TEST(ComputeDtwTimestampsTest, LeavesOutTimestampRowsButTheFirst) {
  // Rows 1 and 2 are timestamp rows: the first stays aligned, the second does not. Were
  // it aligned, the second token would start at once.
  const std::vector<float> w =
      BlockAttention({{0, 145}, {0, 145}, {0, 145}, {145, kFrames}}, kFrames);
  const WhisperTokenTimes t = ComputeDtwTimestamps(View(w, 4, kFrames), 0, 1, 2, {-5, 0, 1, 2, 99});
  EXPECT_THAT(t.starts, Pointwise(Near(), std::vector<float>{0.0f, 2.90f}));
}

TEST(ComputeDtwTimestampsTest, NothingToAlign) {
  const WhisperAttention two_tokens = View(kTwoTokens, 3, kFrames);
  EXPECT_TRUE(ComputeDtwTimestamps(two_tokens, 0, 1, 0, {}).starts.empty());
  EXPECT_TRUE(ComputeDtwTimestamps({}, 0, 1, 2, {}).starts.empty());
  // One aligned row is no alignment.
  EXPECT_TRUE(ComputeDtwTimestamps(two_tokens, 0, 2, 2, {}).starts.empty());

  ::testing::internal::CaptureStderr();
  const WhisperTokenTimes t = ComputeTimestamps(3, two_tokens, 0, 2, {}, std::nullopt);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              AllOf(HasSubstr("ComputeTimestamps:"),
                    HasSubstr("DTW returned 0 timestamps for 3 tokens, padding/truncating\n")));
  EXPECT_THAT(t.starts, ElementsAre(0, 0, 0));
  EXPECT_THAT(t.durations, ElementsAre(0, 0, 0));
}

TEST(ComputeTimestampsTest, CutsDurationsAtTheLastSegmentEnd) {
  // Token 2 from 2.90 s for 1.00 s ends past 3.00 + 0.5 s: cut at 3.00 s.
  const WhisperAttention two_tokens = View(kTwoTokens, 3, kFrames);
  EXPECT_THAT(ComputeTimestamps(2, two_tokens, 0, 1, {}, 3.0f).durations,
              Pointwise(Near(), std::vector<float>{2.90f, 0.10f}));
  EXPECT_THAT(ComputeTimestamps(2, two_tokens, 0, 1, {}, -1.0f).durations,
              Pointwise(Near(), std::vector<float>{2.90f, 1.00f}));
  // From 2.20 s for 1.20 s ends within 3.00 + 0.5 s: kept.
  const std::vector<float> w = BlockAttention({{0, 110}, {0, 110}, {110, 170}}, 170);
  const WhisperTokenTimes t = ComputeTimestamps(2, View(w, 3, 170), 0, 1, {}, 3.0f);
  EXPECT_THAT(t.starts, Pointwise(Near(), std::vector<float>{0.0f, 2.20f}));
  EXPECT_THAT(t.durations, Pointwise(Near(), std::vector<float>{2.20f, 1.20f}));
}

}  // namespace
}  // namespace trelvo
