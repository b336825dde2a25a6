/*
 * Loads small SenseVoice test models and checks three things. The first is the metadata read,
 * including defaults kept when a key is absent or skipped for Nano models. The second is the exit
 * code and message of each bad-metadata case. The third is the shape and some values of Forward's
 * scores.
 */
#include "csrc/offline-sense-voice-model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::IsEmpty;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/sense-voice-test-models/";

// Only the SenseVoice path and one thread are set; all other model settings keep their defaults.
OfflineModelConfig Config(const std::string &name) {
  OfflineModelConfig config;
  config.num_threads = 1;
  config.sense_voice.model = kModels + name + ".onnx";
  return config;
}

TEST(OfflineSenseVoiceModelTest, ReadsItsMetadata) {
  const OfflineSenseVoiceModel model(Config("sense-voice"));
  const OfflineSenseVoiceModelMetaData &m = model.GetModelMetadata();
  EXPECT_FALSE(m.is_funasr_nano);
  EXPECT_EQ(m.vocab_size, 20);
  EXPECT_EQ(m.blank_id, 19);
  EXPECT_EQ(m.window_size, 7);
  EXPECT_EQ(m.window_shift, 6);
  EXPECT_EQ(m.normalize_samples, 0);
  EXPECT_EQ(m.with_itn_id, 9);
  EXPECT_EQ(m.without_itn_id, 10);
  const std::unordered_map<std::string, int32_t> langs = {{"auto", 0}, {"zh", 2}, {"en", 3},
                                                          {"ja", 4},   {"ko", 5}, {"yue", 6}};
  // The read map replaces the default one whole, so none of the default ids (zh 3, en 4, …)
  // survive.
  EXPECT_EQ(m.lang2id, langs);
  EXPECT_EQ(m.neg_mean.size(), 560u);
  EXPECT_EQ(m.inv_stddev.size(), 560u);
  // subsampling_factor is never read from the metadata, so it is always 1.
  EXPECT_EQ(m.subsampling_factor, 1);
}

// A Nano model stops after normalize_samples: the prompt ids and the language map keep
// their defaults and there are no normalisation lists.
TEST(OfflineSenseVoiceModelTest, NanoModelsReadTheCommonKeysOnly) {
  const OfflineSenseVoiceModel model(Config("sense-voice-nano"));
  const OfflineSenseVoiceModelMetaData &m = model.GetModelMetadata();
  EXPECT_TRUE(m.is_funasr_nano);
  EXPECT_EQ(m.vocab_size, 4);
  EXPECT_EQ(m.normalize_samples, 1);
  // 14, 15 and ko 12 are the struct defaults, unchanged because reading stops after
  // normalize_samples.
  EXPECT_EQ(m.with_itn_id, 14);
  EXPECT_EQ(m.without_itn_id, 15);
  EXPECT_EQ(m.lang2id.at("ko"), 12);
  EXPECT_THAT(m.neg_mean, IsEmpty());
}

TEST(OfflineSenseVoiceModelTest, AbsentBlankIdIsZero) {
  // blank_id is read with the fallback 0, so a model without the key still loads.
  EXPECT_EQ(OfflineSenseVoiceModel(Config("sense-voice-no-blank-id")).GetModelMetadata().blank_id,
            0);
}

TEST(OfflineSenseVoiceModelTest, MissingOrInvalidMetadataIsFatal) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sense-voice-bad-blank-id", "Invalid value -1 for 'blank_id'"},
      {"sense-voice-no-with-itn", "'with_itn' does not exist in the metadata"},
      {"sense-voice-no-lang-yue", "'lang_yue' does not exist in the metadata"},
      {"sense-voice-bad-inv-stddev", "Invalid value '1,x' for 'inv_stddev'"},
      // "nano" in lower case is no Nano model: the prompt ids are required.
      {"sense-voice-lowercase-nano", "'with_itn' does not exist in the metadata"},
  };
  for (const auto &[name, message] : cases) {
    // Each constructor call runs in a death-test child, which must exit with code 255 and print a
    // line matching the message as a regular expression.
    EXPECT_EXIT(OfflineSenseVoiceModel(Config(name)), ExitedWithCode(255), message) << name;
  }
}

// The network adds its four prompt positions; only the first output comes back.
TEST(OfflineSenseVoiceModelTest, ForwardGivesScoresWithFourPromptPositions) {
  OfflineSenseVoiceModel model(Config("sense-voice"));
  std::vector<float> features(2 * 5 * 560, 0.0f);
  const std::array<int64_t, 3> shape = {2, 5, 560};
  std::vector<int32_t> lengths = {5, 3};
  std::vector<int32_t> language = {2, 2};  // zh
  std::vector<int32_t> text_norm = {9, 10};
  const int64_t n = 2;
  const auto cpu = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  const auto vector = [&](std::vector<int32_t> *v) {
    // Each tensor wraps the test's vector without a copy, so the vectors must outlive Forward; &n
    // gives the one-dimensional shape {2}.
    return Ort::Value::CreateTensor<int32_t>(cpu, v->data(), v->size(), &n, 1);
  };
  const Ort::Value scores = model.Forward(
      Ort::Value::CreateTensor<float>(cpu, features.data(), features.size(), shape.data(), 3),
      vector(&lengths), vector(&language), vector(&text_norm));
  // 9 = 5 input frames + 4 prompt positions, and 20 = the model's vocab_size.
  EXPECT_THAT(scores.GetTensorTypeAndShapeInfo().GetShape(), ElementsAre(2, 9, 20));
  const float *p = scores.GetTensorData<float>();
  EXPECT_EQ(p[1], 10.0f);                     // utterance 0, position 0: <|zh|>
  EXPECT_EQ(p[3 * 20 + 11], 10.0f);           // position 3: <|withitn|>
  // Utterance 1 starts 9 * 20 = 180 values in, and row 3 adds 3 * 20.
  EXPECT_EQ(p[9 * 20 + 3 * 20 + 12], 10.0f);  // utterance 1, position 3: <|woitn|>
}

}  // namespace
}  // namespace trelvo
