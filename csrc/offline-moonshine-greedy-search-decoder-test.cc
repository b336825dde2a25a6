#include "csrc/offline-moonshine-greedy-search-decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "csrc/offline-moonshine-v2-greedy-search-decoder.h"

namespace trelvo {
namespace {

using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/moonshine-test-models/";
constexpr int64_t kSlots = 16;
// Token ids of the words of tones 1..4 (4 is an id the token tables lack).
constexpr int32_t kOne = 3, kTwo = 4, kThree = 5, kFour = 7;

// Both generations' models and greedy searches.
class MoonshineDecoders {
 public:
  MoonshineDecoders() {
    OfflineModelConfig c;
    c.num_threads = 1;
    c.moonshine.preprocessor = kModels + "preprocess.onnx";
    c.moonshine.encoder = kModels + "encode.onnx";
    c.moonshine.uncached_decoder = kModels + "uncached-decode.onnx";
    c.moonshine.cached_decoder = kModels + "cached-decode.onnx";
    v1_model_ = std::make_unique<OfflineMoonshineModel>(c);
    c.moonshine.encoder = kModels + "encoder.onnx";
    c.moonshine.merged_decoder = kModels + "merged-decoder-no-mask.onnx";
    v2_model_ = std::make_unique<OfflineMoonshineModelV2>(c);
    v1_ = std::make_unique<OfflineMoonshineGreedySearchDecoder>(v1_model_.get());
    v2_ = std::make_unique<OfflineMoonshineV2GreedySearchDecoder>(v2_model_.get());
  }
  OfflineMoonshineDecoder &V1() { return *v1_; }
  OfflineMoonshineDecoder &V2() { return *v2_; }

 private:
  std::unique_ptr<OfflineMoonshineModel> v1_model_;
  std::unique_ptr<OfflineMoonshineModelV2> v2_model_;
  std::unique_ptr<OfflineMoonshineDecoder> v1_;
  std::unique_ptr<OfflineMoonshineDecoder> v2_;
};

// An encoder output as the generated encoders give it: [batch, T, 16], every row holding
// the tones of the slots.
Ort::Value EncoderOut(int64_t num_frames, const std::vector<float> &tones, int64_t batch = 1) {
  Ort::AllocatorWithDefaultOptions allocator;
  const std::array<int64_t, 3> shape = {batch, num_frames, kSlots};
  Ort::Value v = Ort::Value::CreateTensor<float>(allocator, shape.data(), shape.size());
  float *p = v.GetTensorMutableData<float>();
  for (int64_t row = 0; row < batch * num_frames; ++row, p += kSlots) {
    std::fill(p, p + kSlots, 0.0f);
    std::copy(tones.begin(), tones.end(), p);
  }
  return v;
}

std::vector<int32_t> Decode(OfflineMoonshineDecoder &d, Ort::Value encoder_out) {
  const std::vector<OfflineMoonshineDecoderResult> r = d.Decode(std::move(encoder_out));
  EXPECT_EQ(r.size(), 1u);
  return r.empty() ? std::vector<int32_t>{} : r[0].tokens;
}

TEST(MaxMoonshineTokensTest, TokensPerSecondOfAudio) {
  EXPECT_EQ(MaxMoonshineTokens(100, 6.0), 14);  // 2.4 s
  EXPECT_EQ(MaxMoonshineTokens(100, 15.0), 36);
  EXPECT_EQ(MaxMoonshineTokens(6, 6.0), 0);
  EXPECT_EQ(MaxMoonshineTokens(7, 6.0), 1);
  EXPECT_EQ(MaxMoonshineTokens(0, 15.0), 0);
  EXPECT_EQ(MaxMoonshineTokens(int64_t{1} << 40, 15.0), std::numeric_limits<int32_t>::max());
}

TEST(OfflineMoonshineGreedySearchDecoderTest, WordsOfTheSlotsUntilTheEndToken) {
  MoonshineDecoders d;
  for (OfflineMoonshineDecoder *decoder : {&d.V1(), &d.V2()}) {
    EXPECT_THAT(Decode(*decoder, EncoderOut(100, {1, 2, 3})), ElementsAre(kOne, kTwo, kThree));
    // An id the token table lacks is a token like any other.
    EXPECT_THAT(Decode(*decoder, EncoderOut(100, {3, 4})), ElementsAre(kThree, kFour));
    // The end token first: nothing.
    EXPECT_THAT(Decode(*decoder, EncoderOut(100, {})), IsEmpty());
  }
}

// 20 frames are 0.48 s: 2 tokens for the first generation, 7 for the second.
TEST(OfflineMoonshineGreedySearchDecoderTest, AudioDurationBoundsTheTokens) {
  MoonshineDecoders d;
  const std::vector<float> many = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1};
  EXPECT_THAT(Decode(d.V1(), EncoderOut(20, many)), ElementsAre(kOne, kTwo));
  EXPECT_THAT(Decode(d.V2(), EncoderOut(20, many)),
              ElementsAre(kOne, kTwo, kThree, kOne, kTwo, kThree, kOne));
  EXPECT_THAT(Decode(d.V1(), EncoderOut(6, many)), IsEmpty());  // 0 tokens
}

// A batch of two, and an output of one utterance without its batch axis, whose frame
// count must not pass for a batch size.
TEST(OfflineMoonshineGreedySearchDecoderTest, OnlyOneUtteranceOfThreeAxes) {
  MoonshineDecoders d;
  Ort::AllocatorWithDefaultOptions allocator;
  const std::array<int64_t, 2> two_axes = {57, kSlots};
  for (OfflineMoonshineDecoder *decoder : {&d.V1(), &d.V2()}) {
    ::testing::internal::CaptureStderr();
    EXPECT_THAT(decoder->Decode(EncoderOut(100, {1}, 2)), IsEmpty());
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ContainsRegex(":Decode:[0-9]+ Support only batch size == 1\\. Given: 2\n\n$"));
    ::testing::internal::CaptureStderr();
    EXPECT_THAT(decoder->Decode(
                    Ort::Value::CreateTensor<float>(allocator, two_axes.data(), two_axes.size())),
                IsEmpty());
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ContainsRegex(":Decode:[0-9]+ The encoder output must be \\[1, T, D\\]\\. "
                              "Given: \\[57, 16\\]\n$"));
  }
}

}  // namespace
}  // namespace trelvo
