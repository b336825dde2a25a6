/*
 * Tests OfflineParaformerModel against small test models under TRELVO_TEST_MODELS_DIR. It covers
 * reading the metadata and its debug print, a Forward call whose outputs have the expected shapes,
 * and a fatal exit for each malformed metadata variant. Config builds a one-thread config for a
 * named model file.
 */
#include "csrc/offline-paraformer-model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/paraformer-test-models/";

OfflineModelConfig Config(const std::string &name, bool debug = false) {
  OfflineModelConfig config;
  config.num_threads = 1;
  config.debug = debug;
  config.paraformer.model = kModels + name + ".onnx";
  return config;
}

TEST(OfflineParaformerModelTest, ReadsItsMetadata) {
  ::testing::internal::CaptureStderr();
  const OfflineParaformerModel model(Config("paraformer", true));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("lfr_window_size=7"));  // debug lists the metadata
  EXPECT_EQ(model.VocabSize(), 6);
  EXPECT_EQ(model.LfrWindowSize(), 7);
  EXPECT_EQ(model.LfrWindowShift(), 6);
  // These values come from the test model's metadata; 560 matches the feature width the Forward
  // test feeds below.
  ASSERT_EQ(model.NegativeMean().size(), 560u);
  ASSERT_EQ(model.InverseStdDev().size(), 560u);
  EXPECT_EQ(model.NegativeMean()[0], 0.0f);
  EXPECT_EQ(model.InverseStdDev()[0], 1.0f);
  EXPECT_NE(model.Allocator(), nullptr);
}

// Features of no tone give "</s>" at every position.
TEST(OfflineParaformerModelTest, ForwardGivesEveryOutput) {
  OfflineParaformerModel model(Config("paraformer"));
  // Two utterances are padded to 5 frames of 560 features, with real lengths 5 and 3. The tensors
  // are created over these local vectors, so the vectors must outlive the call.
  std::vector<float> features(2 * 5 * 560, 0.0f);
  const std::array<int64_t, 3> shape = {2, 5, 560};
  std::vector<int32_t> lengths = {5, 3};
  const int64_t n = 2;
  const auto cpu = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  const std::vector<Ort::Value> out = model.Forward(
      Ort::Value::CreateTensor<float>(cpu, features.data(), features.size(), shape.data(), 3),
      Ort::Value::CreateTensor<int32_t>(cpu, lengths.data(), 2, &n, 1));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_THAT(out[0].GetTensorTypeAndShapeInfo().GetShape(), ElementsAre(2, 5, 6));
  EXPECT_THAT(out[3].GetTensorTypeAndShapeInfo().GetShape(), ElementsAre(2, 18));
  const float *scores = out[0].GetTensorData<float>();
  // With a vocabulary of 6, scores[0..5] belong to utterance 0, position 0, so index 2 is that
  // position's score for class 2.
  EXPECT_EQ(scores[2], 10.0f);  // "</s>"
}

TEST(OfflineParaformerModelTest, MissingOrInvalidMetadataIsFatal) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no-vocab-size", "'vocab_size' does not exist in the metadata"},
      // Not a whole number: read as -1.
      {"bad-window-size", "Invalid value -1 for 'lfr_window_size'"},
      {"negative-shift", "Invalid value -6 for 'lfr_window_shift'"},
      {"no-neg-mean", "neg_mean does not exist in the metadata"},
      {"bad-neg-mean", "Invalid value '1,x,3' for 'neg_mean'"},
  };
  for (const auto &[variant, message] : cases) {
    // Each variant must exit with code 255 and print its message; the variant name is streamed so
    // that a failure shows which case broke.
    EXPECT_EXIT(OfflineParaformerModel(Config("paraformer-" + variant)), ExitedWithCode(255),
                message)
        << variant;
  }
}

}  // namespace
}  // namespace trelvo
