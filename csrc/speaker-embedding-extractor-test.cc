/*
 * Tests the speaker embedding extractors end to end on small test models. It covers family
 * detection from the "framework" metadata, the embeddings of the three families, resampling and
 * single use of a stream. It also checks feature normalisation and its refusal for the other
 * family, metadata reading and fatal loading errors. Embed drives one stream from waveform to
 * embedding, and Cosine compares the results.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "csrc/speaker-embedding-extractor-impl.h"
#include "csrc/speaker-embedding-extractor-model.h"
#include "csrc/speaker-embedding-extractor-nemo-model.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::Each;
using ::testing::FloatNear;
using ::testing::HasSubstr;
using testing::Sine;

// Path of a test model under the directory compiled in as TRELVO_TEST_MODELS_DIR.
std::string Model(const std::string &name) {
  return std::string(TRELVO_TEST_MODELS_DIR) + "/diarization-test-models/" + name;
}

// Only the model path is set; every other field keeps its default.
SpeakerEmbeddingExtractorConfig Config(const std::string &name) {
  SpeakerEmbeddingExtractorConfig c;
  c.model = Model(name);
  return c;
}

// Feeds the whole waveform and closes the input so the tail is processed, then computes once; a
// stream that is not ready shows as a test failure, not an abort.
std::vector<float> Embed(const SpeakerEmbeddingExtractorImpl &extractor,
                         const std::vector<float> &samples, int32_t sample_rate = 16000) {
  auto stream = extractor.CreateStream();
  stream->AcceptWaveform(sample_rate, samples.data(), static_cast<int32_t>(samples.size()));
  stream->InputFinished();
  EXPECT_TRUE(extractor.IsReady(stream.get()));
  return extractor.Compute(stream.get());
}

// Loops over a.size(), so b must be at least as long as a.
float Cosine(const std::vector<float> &a, const std::vector<float> &b) {
  float ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ab += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  return ab / std::sqrt(aa * bb);
}

// The second argument is the debug flag; false keeps the metadata from being printed.
TEST(GetModelTypeTest, FrameworkMetadataNamesTheFamily) {
  EXPECT_EQ(GetModelType(Model("embedding-wespeaker.onnx"), false),
            EmbeddingModelFamily::kWeSpeaker);
  EXPECT_EQ(GetModelType(Model("embedding-3dspeaker.onnx"), false),
            EmbeddingModelFamily::k3dSpeaker);
  EXPECT_EQ(GetModelType(Model("embedding-nemo.onnx"), false), EmbeddingModelFamily::kNeMo);
}

// Create must return nullptr and log both the reason and the generic line. "WeSpeaker" is unknown
// because the value must match exactly. The hostile model is checked twice: once for its escaped
// start and once for its cut tail with the byte count.
TEST(GetModelTypeTest, UnknownFrameworksAreLoggedAndCreateGivesNothing) {
  struct Case {
    const char *model;
    const char *message;
  };
  for (const Case &c : std::vector<Case>{
           {"embedding-framework-case.onnx", "Unsupported model_type: WeSpeaker"},
           {"embedding-framework-unknown.onnx", "Unsupported model_type: titanet"},
           // A value from the file is cut and its control characters escaped.
           {"embedding-framework-hostile.onnx",
            "Unsupported model_type: \\x1b]0;owned\\x07\\x0ayyyyyyyyyy"},
           {"embedding-framework-hostile.onnx", "yyyy... (1011 bytes)\n"},
           {"embedding-no-framework.onnx", "No model_type in the metadata!\nPlease make sure"}}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(SpeakerEmbeddingExtractorImpl::Create(Config(c.model)), nullptr) << c.model;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr(c.message));
    EXPECT_THAT(err, HasSubstr("Unknown model type for speaker embedding extractor!"));
  }
}

// With debug on, the metadata is printed as key=value lines.
TEST(GetModelTypeTest, DebugPrintsTheMetadata) {
  ::testing::internal::CaptureStderr();
  GetModelType(Model("embedding-nemo.onnx"), true);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("framework=nemo\n"));
}

// Each family's test model has a 3-dim embedding. The 400 and 500 inputs, of different lengths,
// must point the same way (cosine above 0.99), while the 1400 input must be nearly orthogonal
// (below 0.1).
TEST(SpeakerEmbeddingExtractorTest, EmbeddingsOfEachFamilySeparateTheBands) {
  for (const char *name :
       {"embedding-wespeaker.onnx", "embedding-3dspeaker.onnx", "embedding-nemo.onnx"}) {
    const auto extractor = SpeakerEmbeddingExtractorImpl::Create(Config(name));
    ASSERT_NE(extractor, nullptr) << name;
    EXPECT_EQ(extractor->Dim(), 3);
    const std::vector<float> low = Embed(*extractor, Sine(16000, 400, 1));
    const std::vector<float> low2 = Embed(*extractor, Sine(16000, 500, 0.5f));
    const std::vector<float> mid = Embed(*extractor, Sine(16000, 1400, 1));
    ASSERT_EQ(low.size(), 3u) << name;
    EXPECT_GT(Cosine(low, low2), 0.99f) << name;
    EXPECT_LT(Cosine(low, mid), 0.1f) << name;
  }
}

// An 8000 Hz input makes the stream log that it creates a resampler, and the result nearly matches
// the embedding of the same signal at 16000 Hz.
TEST(SpeakerEmbeddingExtractorTest, ForeignRateIsResampledToTheModelRate) {
  const auto extractor = SpeakerEmbeddingExtractorImpl::Create(Config("embedding-wespeaker.onnx"));
  ::testing::internal::CaptureStderr();
  const std::vector<float> e8k = Embed(*extractor, Sine(8000, 400, 1), 8000);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("Creating a resampler"));
  EXPECT_GT(Cosine(e8k, Embed(*extractor, Sine(16000, 400, 1))), 0.99f);
}

// Compute consumes the stream's frames. After the first call IsReady is false, and a second
// Compute logs the hint tagged with the function name and line, then returns an empty vector.
TEST(SpeakerEmbeddingExtractorTest, SecondComputeOnAStreamIsEmpty) {
  const auto extractor = SpeakerEmbeddingExtractorImpl::Create(Config("embedding-wespeaker.onnx"));
  auto stream = extractor->CreateStream();
  const std::vector<float> x = Sine(16000, 400, 0.3f);
  stream->AcceptWaveform(16000, x.data(), static_cast<int32_t>(x.size()));
  stream->InputFinished();
  EXPECT_EQ(extractor->Compute(stream.get()).size(), 3u);
  EXPECT_FALSE(extractor->IsReady(stream.get()));
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(extractor->Compute(stream.get()).empty());
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::ContainsRegex(
                  ":Compute:[0-9]+ Please make sure IsReady\\(s\\) returns true. num_frames: 0"));
}

TEST(SpeakerEmbeddingExtractorTest, GlobalMeanNormalisationOfTheGeneralFamily) {
  // The model returns the mean feature vector, which normalisation makes zero.
  const auto plain = SpeakerEmbeddingExtractorImpl::Create(Config("embedding-mean.onnx"));
  const auto normalised =
      SpeakerEmbeddingExtractorImpl::Create(Config("embedding-mean-global-mean.onnx"));
  const std::vector<float> x = Sine(16000, 700, 0.5f);
  EXPECT_EQ(plain->Dim(), 80);
  // Without normalisation, dimension 10 of the mean is well away from zero.
  EXPECT_GT(std::fabs(Embed(*plain, x)[10]), 1.0f);
  EXPECT_THAT(Embed(*normalised, x), Each(FloatNear(0, 1e-4)));
}

TEST(SpeakerEmbeddingExtractorTest, PerFeatureNormalisationOfOneFrameGivesZeros) {
  // 25 ms gives exactly one frame; its normalised features are all 0, so the model's
  // band energies are exp(0) = 1.
  const auto extractor =
      SpeakerEmbeddingExtractorImpl::Create(Config("embedding-nemo-per-feature.onnx"));
  const std::vector<float> x = Sine(16000, 700, 0.025f);
  EXPECT_THAT(Embed(*extractor, x), Each(FloatNear(1, 1e-5)));
}

// Each family accepts only its own normalisation type. A general model declaring "per_feature" and
// a NeMo model declaring "global-mean" both end the process with code 255 inside Compute.
TEST(SpeakerEmbeddingExtractorDeathTest, NormalisationOfTheOtherFamilyIsRefused) {
  for (const auto &[model, type] : std::vector<std::pair<const char *, const char *>>{
           {"embedding-per-feature.onnx", "per_feature"},
           {"embedding-nemo-global-mean.onnx", "global-mean"}}) {
    const auto extractor = SpeakerEmbeddingExtractorImpl::Create(Config(model));
    EXPECT_EXIT(Embed(*extractor, Sine(16000, 400, 0.2f)), ::testing::ExitedWithCode(255),
                std::string(":Compute:[0-9]+ Unsupported feature_normalize_type: ") + type);
  }
}

// The values come from the test models' metadata.
TEST(SpeakerEmbeddingModelTest, MetadataRecords) {
  const SpeakerEmbeddingExtractorModel general(Config("embedding-3dspeaker.onnx"));
  EXPECT_EQ(general.GetMetaData().output_dim, 3);
  EXPECT_EQ(general.GetMetaData().sample_rate, 16000);
  EXPECT_EQ(general.GetMetaData().normalize_samples, 0);
  EXPECT_EQ(general.GetMetaData().language, "English");
  EXPECT_EQ(general.GetMetaData().feature_normalize_type, "");
  const SpeakerEmbeddingExtractorNeMoModel nemo(Config("embedding-nemo.onnx"));
  EXPECT_EQ(nemo.GetMetaData().feat_dim, 80);
  EXPECT_EQ(nemo.GetMetaData().window_size_ms, 25);
  EXPECT_EQ(nemo.GetMetaData().window_stride_ms, 10);
  EXPECT_EQ(nemo.GetMetaData().window_type, "hann");
  // This model has no window_type, so the default "povey" is used.
  const SpeakerEmbeddingExtractorNeMoModel no_window(Config("embedding-nemo-per-feature.onnx"));
  EXPECT_EQ(no_window.GetMetaData().window_type, "povey");
  EXPECT_EQ(no_window.GetMetaData().feature_normalize_type, "per_feature");
}

// Loading lines are logged under the model's set-up step: "file:Init:line message".
TEST(SpeakerEmbeddingModelDeathTest, BadMetadataIsFatal) {
  EXPECT_EXIT(SpeakerEmbeddingExtractorModel(Config("embedding-no-language.onnx")),
              ::testing::ExitedWithCode(255),
              ":Init:[0-9]+ 'language' does not exist in the metadata");
  EXPECT_EXIT(SpeakerEmbeddingExtractorModel(Config("embedding-rate-16k.onnx")),
              ::testing::ExitedWithCode(255), ":Init:[0-9]+ Invalid value -1 for 'sample_rate'");
  EXPECT_EXIT(SpeakerEmbeddingExtractorModel(Config("embedding-nemo.onnx")),
              ::testing::ExitedWithCode(255),
              ":Init:[0-9]+ Expect a wespeaker or a 3d-speaker model, given: nemo");
  // A WeSpeaker model has no feat_dim, which the NeMo loader reads before it checks the framework.
  EXPECT_EXIT(SpeakerEmbeddingExtractorNeMoModel(Config("embedding-wespeaker.onnx")),
              ::testing::ExitedWithCode(255),
              ":Init:[0-9]+ 'feat_dim' does not exist in the metadata");
  // ".*" stands for the model path in the message.
  EXPECT_EXIT(SpeakerEmbeddingExtractorNeMoModel(Config("embedding-nemo-one-output.onnx")),
              ::testing::ExitedWithCode(255),
              "A NeMo speaker embedding model needs 2 inputs \\(features, length\\) and 2 "
              "outputs \\(logits, embeddings\\); .* has 2 inputs and 1 outputs");
}

TEST(NormalizationTest, GlobalMeanAndPerFeature) {
  std::vector<float> x = {1, 10, 3, 30};  // 2 frames x 2 dims
  // The per-dimension means are 2 and 20, so the values become 1-2, 10-20, 3-2 and 30-20.
  ApplyGlobalMeanNormalization(x.data(), 2, 2);
  EXPECT_THAT(x, ::testing::ElementsAre(-1, -10, 1, 10));
  std::vector<float> y = {1, 10, 3, 30};
  ApplyPerFeatureNormalization(y.data(), 2, 2);
  // Population standard deviations 1 and 10, each plus 1e-5.
  EXPECT_THAT(
      y, ::testing::ElementsAre(FloatNear(-1 / 1.00001f, 1e-6), FloatNear(-10 / 10.00001f, 1e-6),
                                FloatNear(1 / 1.00001f, 1e-6), FloatNear(10 / 10.00001f, 1e-6)));
}

}  // namespace
}  // namespace trelvo
