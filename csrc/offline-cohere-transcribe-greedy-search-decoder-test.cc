/*
 * Tests the Cohere Transcribe greedy search and its length limit against generated models. The
 * test builds the encoder outputs itself: each slot is the one-hot row of a "tone", which the
 * generated decoder maps to a known word, so every case predicts its token ids exactly. Prompts
 * always have 9 tokens, which fixes the cache and length limits that the cases check. The fixture
 * builds the model before the decoder that points at it.
 */
#include "csrc/offline-cohere-transcribe-greedy-search-decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace trelvo {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/cohere-transcribe-test-models/";
constexpr int64_t kLayers = 2, kHidden = 8;
// Ids of the generated tokens.txt.
constexpr int32_t kEos = 0, kPnc = 4, kNoPnc = 5, kItn = 6, kNoItn = 7, kPeriod = 24;
constexpr int32_t kDe = 11, kEn = 13, kFr = 15;
constexpr int32_t kOne = 25, kTwo = 26, kThree = 27;

// Nine tokens: the language id appears twice, then the punctuation and inverse-normalization
// flags.
std::vector<int64_t> Prompt(int32_t language, bool punct, bool itn) {
  return {1, 2, 3, language, language, punct ? kPnc : kNoPnc, itn ? kItn : kNoItn, 8, 9};
}

// Encoder outputs as the generated encoder gives them: slot j of output 0 is the one-hot
// row of tones[j] (0: none), output 1 is twice output 0; `batch` copies.
std::pair<Ort::Value, Ort::Value> EncoderOut(const std::vector<int> &tones, int64_t batch = 1) {
  Ort::AllocatorWithDefaultOptions allocator;
  // Empty tones still give one slot with tone 0. The decoder then ends at once, which is the "end
  // token first" case.
  const auto n = static_cast<int64_t>(std::max<size_t>(tones.size(), 1));
  const std::array<int64_t, 4> shape = {kLayers, batch, n, kHidden};
  Ort::Value out0 = Ort::Value::CreateTensor<float>(allocator, shape.data(), shape.size());
  Ort::Value out1 = Ort::Value::CreateTensor<float>(allocator, shape.data(), shape.size());
  float *p0 = out0.GetTensorMutableData<float>();
  float *p1 = out1.GetTensorMutableData<float>();
  // Every layer and batch row repeats the same slots, because row counts layers times batch.
  for (int64_t row = 0; row < kLayers * batch; ++row) {
    for (int64_t j = 0; j < n; ++j) {
      const int tone = j < static_cast<int64_t>(tones.size()) ? tones[j] : 0;
      for (int64_t h = 0; h < kHidden; ++h) {
        // Index into [layer * batch + b][slot j][h].
        const int64_t i = (row * n + j) * kHidden + h;
        p0[i] = h == tone ? 1.0f : 0.0f;
        p1[i] = 2 * p0[i];
      }
    }
  }
  return {std::move(out0), std::move(out1)};
}

// model_ is declared before decoder_, so the model exists before the decoder takes its address and
// is destroyed after it.
class GreedySearchTest : public ::testing::Test {
 protected:
  static OfflineModelConfig Config() {
    OfflineModelConfig c;
    c.num_threads = 1;
    c.cohere_transcribe.encoder = kModels + "encoder.onnx";
    c.cohere_transcribe.decoder = kModels + "decoder.onnx";
    return c;
  }

  std::vector<OfflineCohereTranscribeDecoderResult> Decode(const std::vector<int> &tones,
                                                           const std::vector<int64_t> &prompt,
                                                           int32_t num_frames, int64_t batch = 1) {
    auto [out0, out1] = EncoderOut(tones, batch);
    return decoder_.Decode(std::move(out0), std::move(out1), prompt, kEos, num_frames);
  }

  OfflineCohereTranscribeModel model_{Config()};
  OfflineCohereTranscribeGreedySearchDecoder decoder_{&model_};
};

TEST(MaxCohereTranscribeTokensTest, SixPerHundredFramesWithinTheCache) {
  // 6 tokens per 100 frames: 100 frames give 6, 16 frames give 0.96, truncated to 0, and 17 frames
  // give 1.02, truncated to 1. The cache term 1024 - 9 does not bind here.
  EXPECT_EQ(MaxCohereTranscribeTokens(100, 9, 1024), 6);
  EXPECT_EQ(MaxCohereTranscribeTokens(16, 9, 1024), 0);
  EXPECT_EQ(MaxCohereTranscribeTokens(17, 9, 1024), 1);
  EXPECT_EQ(MaxCohereTranscribeTokens(1000, 9, 1024), 60);
  // The run that consumes token n writes cache position 9 + n - 1: at most 32 - 9 tokens.
  EXPECT_EQ(MaxCohereTranscribeTokens(100000, 9, 32), 23);
}

TEST_F(GreedySearchTest, DecodesKnownTokens) {
  struct Case {
    std::string name;
    std::vector<int> tones;
    std::vector<int64_t> prompt;
    int32_t num_frames;
    std::vector<int32_t> tokens;
  };
  // In the cases that end naturally, the period is the last word and the end token follows it. The
  // limit cases cut earlier: 8 tones with 100 frames stop at 6 tokens, and 50 frames allow 3,
  // which drops the period.
  const std::vector<Case> cases = {
      {"stops at the end token",
       {1, 2, 3},
       Prompt(kEn, true, false),
       1000,
       {kOne, kTwo, kThree, kPeriod}},
      {"german", {1, 2, 3}, Prompt(kDe, true, false), 1000, {28, 29, 30, kPeriod}},
      {"french without punctuation", {1, 2, 3}, Prompt(kFr, false, false), 1000, {31, 32, 33}},
      {"digits", {1, 2, 3}, Prompt(kEn, true, true), 1000, {34, 35, 36, kPeriod}},
      // Each run reads its slot at offset - 8: a wrong offset shifts the words.
      {"token by token",
       {3, 1, 1, 2, 3},
       Prompt(kEn, false, false),
       1000,
       {kThree, kOne, kOne, kTwo, kThree}},
      {"end token first", {}, Prompt(kEn, true, false), 1000, {}},
      {"6 tokens per 100 frames",
       {1, 2, 3, 1, 2, 3, 1, 2},
       Prompt(kEn, true, false),
       100,
       {kOne, kTwo, kThree, kOne, kTwo, kThree}},
      {"limit before the end", {1, 2, 3}, Prompt(kEn, true, false), 50, {kOne, kTwo, kThree}},
      {"17 frames", {1, 2, 3}, Prompt(kEn, true, false), 17, {kOne}},
      {"16 frames", {1, 2, 3}, Prompt(kEn, true, false), 16, {}},
  };
  for (const Case &c : cases) {
    const auto results = Decode(c.tones, c.prompt, c.num_frames);
    ASSERT_EQ(results.size(), 1u) << c.name;
    EXPECT_THAT(results[0].tokens, ElementsAreArray(c.tokens)) << c.name;
  }
}

// A long utterance that never ends stops when the cache is full instead of running the
// decoder past its capacity (which the network refuses).
TEST_F(GreedySearchTest, StopsWhenTheCacheIsFull) {
  // Tones of 2 never produce the end token, and 100000 frames would allow 6000 tokens. The model's
  // cache of 32 minus the 9 prompt tokens caps the result at 23.
  const auto results = Decode(std::vector<int>(40, 2), Prompt(kEn, true, false), 100000);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_THAT(results[0].tokens, ElementsAreArray(std::vector<int32_t>(32 - 9, kTwo)));
}

TEST_F(GreedySearchTest, RefusesBatchesOfMoreThanOne) {
  ::testing::internal::CaptureStderr();
  // Two batch copies: the decoder logs the size and returns no result rather than decoding.
  const auto results = Decode({1}, Prompt(kEn, true, false), 1000, 2);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("This function supports only batch_size==1. Given: 2\n"));
  EXPECT_THAT(results, IsEmpty());
}

}  // namespace
}  // namespace trelvo
