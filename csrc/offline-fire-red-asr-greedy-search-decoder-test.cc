#include "csrc/offline-fire-red-asr-greedy-search-decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/fire-red-asr-test-models/";
constexpr int64_t kLayers = 2, kSlots = 16, kWidth = 6;
// Token ids of the characters of tones 1..4 (4 is an id the token table lacks).
constexpr int32_t kYi = 2, kEr = 3, kSan = 4, kSi = 8;

OfflineModelConfig Config(const std::string &decoder) {
  OfflineModelConfig c;
  c.num_threads = 1;
  c.fire_red_asr.encoder = kModels + "encoder.onnx";
  c.fire_red_asr.decoder = kModels + decoder + ".onnx";
  return c;
}

// The encoder's caches for a sequence of tones: [layers, 1, slots, width], slot j holding
// tone j x (layer + 1) in the key and its negation in the value.
std::pair<Ort::Value, Ort::Value> CrossCaches(const std::vector<float> &tones) {
  Ort::AllocatorWithDefaultOptions allocator;
  const std::array<int64_t, 4> shape = {kLayers, 1, kSlots, kWidth};
  Ort::Value k = Ort::Value::CreateTensor<float>(allocator, shape.data(), shape.size());
  Ort::Value v = Ort::Value::CreateTensor<float>(allocator, shape.data(), shape.size());
  float *pk = k.GetTensorMutableData<float>();
  float *pv = v.GetTensorMutableData<float>();
  for (int64_t l = 0; l < kLayers; ++l) {
    for (int64_t j = 0; j < kSlots; ++j) {
      const float x = j < static_cast<int64_t>(tones.size()) ? tones[j] * (l + 1) : 0.0f;
      for (int64_t d = 0; d < kWidth; ++d, ++pk, ++pv) {
        *pk = x;
        *pv = -x;
      }
    }
  }
  return {std::move(k), std::move(v)};
}

std::vector<int32_t> Decode(OfflineFireRedAsrModel *model, const std::vector<float> &tones,
                            int32_t num_frames, int32_t tokens_per_second = 8) {
  OfflineFireRedAsrGreedySearchDecoder decoder(model);
  auto [k, v] = CrossCaches(tones);
  const std::vector<OfflineFireRedAsrDecoderResult> r =
      decoder.Decode(std::move(k), std::move(v), num_frames, tokens_per_second);
  EXPECT_EQ(r.size(), 1u);
  return r.empty() ? std::vector<int32_t>{} : r[0].tokens;
}

TEST(MaxFireRedAsrTokensTest, TokensPerSecondWithinHalfTheMaximumLength) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  EXPECT_EQ(MaxFireRedAsrTokens(250, 8, 64), 20);
  EXPECT_EQ(MaxFireRedAsrTokens(250, 8, 30), 15);
  EXPECT_EQ(MaxFireRedAsrTokens(250, 0, 64), 0);
  EXPECT_EQ(MaxFireRedAsrTokens(250, -5, 64), 0);
  // A rate whose product leaves the 32-bit range is clamped, not wrapped.
  EXPECT_EQ(MaxFireRedAsrTokens(250, kMax, 64), 32);
  EXPECT_EQ(MaxFireRedAsrTokens(kMax, kMax, kMax), kMax / 2);
}

// With caches of the requested length and with the decoder's fixed length.
TEST(OfflineFireRedAsrGreedySearchDecoderTest, CharactersOfTheSlotsUntilEos) {
  for (const std::string decoder : {"decoder", "decoder-fixed-100"}) {
    OfflineFireRedAsrModel model(Config(decoder));
    EXPECT_THAT(Decode(&model, {1, 2, 3}, 250), ElementsAre(kYi, kEr, kSan)) << decoder;
    EXPECT_THAT(Decode(&model, {3, 4, 3}, 250), ElementsAre(kSan, kSi, kSan)) << decoder;
    EXPECT_THAT(Decode(&model, {}, 250), IsEmpty()) << decoder;  // eos first
    EXPECT_THAT(Decode(&model, {1, 2, 3, 1, 2, 3}, 25), ElementsAre(kYi, kEr)) << decoder;
    EXPECT_THAT(Decode(&model, {1, 2, 3}, 250, 0), IsEmpty()) << decoder;
    EXPECT_THAT(Decode(&model, {1, 2, 3}, 250, std::numeric_limits<int32_t>::max()),
                ElementsAre(kYi, kEr, kSan))
        << decoder;
  }
}

}  // namespace
}  // namespace trelvo
