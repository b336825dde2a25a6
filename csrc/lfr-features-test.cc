/*
 * Tests the low-frame-rate front end: row-wise normalisation, a padded batch of two real fbank
 * streams compared with ApplyLfr applied to one alone, the fatal check on the lengths of the
 * normalisation lists, and the exception on score tensors of the wrong type or shape.
 */
#include "csrc/lfr-features.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "csrc/lfr.h"

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

// A stream of `frames` fbank frames (edges snipped: 25 ms windows every 10 ms) of a tone.
std::unique_ptr<OfflineStream> Stream(int32_t frames) {
  FeatureExtractorConfig config;
  config.snip_edges = true;
  auto s = std::make_unique<OfflineStream>(config);
  // With snipped edges at 16 kHz, 400 samples make one 25 ms frame and each further 160 samples
  // make one more, which gives exactly `frames` frames.
  std::vector<float> samples(400 + 160 * (frames - 1));
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * std::sin(0.39f * i);
  s->AcceptWaveform(16000, samples.data(), static_cast<int32_t>(samples.size()));
  return s;
}

TEST(LfrFeaturesTest, NormalizesEveryCompleteRow) {
  std::vector<float> values = {1, 2, 3, 4, 5};
  NormalizeLfrFeatures({-1, 1}, {2, -1}, values.data(), values.size());
  // Rows (1, 2) and (3, 4) become ((x0 - 1) x 2, (x1 + 1) x -1); the rest stays.
  EXPECT_THAT(values, ElementsAre(0, -3, 4, -5, 5));
  // Empty lists give K = 0, and the function returns before touching the values.
  NormalizeLfrFeatures({}, {}, values.data(), values.size());
  EXPECT_THAT(values, ElementsAre(0, -3, 4, -5, 5));
}

// The batch of a 100-frame and a 60-frame utterance (frames after stacking), stacked and
// normalised in place: the second is padded with 40 rows of zeros.
TEST(LfrFeaturesTest, PadsTheBatchWithZeros) {
  // With window 7 and shift 6, these 595 and 355 fbank frames stack to the 100 and 60 frames that
  // the lengths check expects.
  const auto long_stream = Stream(595);
  const auto short_stream = Stream(355);
  OfflineStream *ss[] = {long_stream.get(), short_stream.get()};
  const std::vector<float> neg_mean(560, -1.0f);
  const std::vector<float> inv_stddev(560, 2.0f);
  // 80 x 7 = 560 stacked dimensions; a neg_mean of -1 and an inv_stddev of 2 turn each value v
  // into (v - 1) x 2, as `expected` is adjusted below.
  const LfrSettings settings = {80, 7, 6, &neg_mean, &inv_stddev};
  std::vector<int32_t> lengths;
  Ort::AllocatorWithDefaultOptions allocator;
  const Ort::Value x = BuildLfrBatch(ss, 2, settings, allocator, &lengths);
  EXPECT_THAT(lengths, ElementsAre(100, 60));
  EXPECT_THAT(x.GetTensorTypeAndShapeInfo().GetShape(), ElementsAre(2, 100, 560));
  const float *p = x.GetTensorData<float>();
  std::vector<float> expected = ApplyLfr(short_stream->GetFrames(), 80, 7, 6);
  ASSERT_EQ(expected.size(), 60u * 560);
  for (float &v : expected) v = (v - 1) * 2;
  // The second stream's rows start after the first stream's 100 rows of 560 values.
  const float *second = p + 100 * 560;
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), second));
  EXPECT_TRUE(std::all_of(second + 60 * 560, second + 100 * 560, [](float v) { return v == 0; }));
  // The long stream fills all 100 rows, so its last row holds features rather than padding.
  EXPECT_NE(p[99 * 560], 0.0f);
}

TEST(LfrFeaturesTest, NormalizationListsMustMatchTheStackedDimension) {
  const std::vector<float> ok(560, 1.0f);
  const std::vector<float> short_list(559, 1.0f);
  // Both lists hold 560 = 7 x 80 values, so this passes; a list of 559, or a feature dimension of
  // 40 (280 dimensions), is fatal with exit code 255.
  CheckLfrNormalization("Test", ok, ok, 7, 80);
  EXPECT_EXIT(CheckLfrNormalization("Test", ok, short_list, 7, 80), ExitedWithCode(255),
              "The Test model's neg_mean has 560 values and its inv_stddev 559; its features "
              "have 560 dimensions \\(lfr_window_size 7 x feature dimension 80\\)");
  EXPECT_EXIT(CheckLfrNormalization("Test", ok, ok, 7, 40), ExitedWithCode(255),
              "neg_mean has 560 values and its inv_stddev 560; its features have 280");
}

TEST(LfrFeaturesTest, ScoresMustBeAFloatBatchOfTheRightSize) {
  Ort::AllocatorWithDefaultOptions allocator;
  const auto tensor = [&](std::vector<int64_t> shape) {
    return Ort::Value::CreateTensor<float>(allocator, shape.data(), shape.size());
  };
  // T = 0 is accepted, because only the batch size, the rank, V >= 1 and the element type are
  // checked. Element type 1 in the messages is ONNX float.
  EXPECT_NO_THROW(CheckBatchScores(tensor({2, 0, 3}), 2, "scores"));
  const std::vector<std::pair<std::vector<int64_t>, std::string>> bad = {
      {{1, 4, 3}, "shape [1, 4, 3]; expected float scores [2, T, V]"},
      {{8, 3}, "shape [8, 3]"},
      {{2, 4, 0}, "shape [2, 4, 0]"},
  };
  for (const auto &[shape, message] : bad) {
    try {
      CheckBatchScores(tensor(shape), 2, "scores");
      ADD_FAILURE() << message;
    } catch (const Ort::Exception &e) {
      EXPECT_THAT(e.what(), HasSubstr("The model gives scores of element type 1 and " + message));
    }
  }
  const int64_t n = 2;
  // A one-value int64 tensor fails both the type and the rank check.
  const Ort::Value ints = Ort::Value::CreateTensor<int64_t>(allocator, &n, 1);
  EXPECT_THROW(CheckBatchScores(ints, 2, "scores"), Ort::Exception);
}

}  // namespace
}  // namespace trelvo
