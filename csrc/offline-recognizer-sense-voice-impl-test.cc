/*
 * Tests SenseVoice result conversion against a small in-memory symbol table and the recognizer end
 * to end on test models fed with synthetic tone sequences. The Convert tests check how leading
 * prompt tokens become language, emotion and event, and how frame indices become seconds, with and
 * without prompt positions. The fixture decodes several streams in one DecodeStreams call with
 * optional per-stream "use_itn" options and checks texts, tags, timestamps, captured log lines and
 * fatal configuration errors.
 */
#include "csrc/offline-recognizer-sense-voice-impl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::FloatNear;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Test models and token files live under this directory.
const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/sense-voice-test-models/";

// Ids 0 to 3 stand for the leading prompt tokens, and ids 4 and 5 are text pieces.
SymbolTable Table() {
  std::istringstream is("<|en|> 0\n<|HAPPY|> 1\n<|Speech|> 2\n<|woitn|> 3\nhe 4\nllo 5\n");
  return SymbolTable(is);
}

TEST(SenseVoiceConvertTest, PromptTokensGiveLanguageEmotionAndEvent) {
  OfflineCtcDecoderResult src;
  src.tokens = {0, 1, 2, 3, 4, 5};
  // Only tokens after the first four are text; their frames 7 and 10 give (7 - 4) * 0.06 = 0.18 s
  // and (10 - 4) * 0.06 = 0.36 s.
  src.timestamps = {0, 1, 2, 3, 7, 10};
  // The word indices are passed through unchanged.
  src.words = {8, 9};
  const OfflineRecognitionResult r =
      OfflineRecognizerSenseVoiceImpl::Convert(src, Table(), 6, false);
  EXPECT_EQ(r.text, "hello");
  EXPECT_THAT(r.tokens, ElementsAre("he", "llo"));
  EXPECT_EQ(r.lang, "<|en|>");
  EXPECT_EQ(r.emotion, "<|HAPPY|>");
  EXPECT_EQ(r.event, "<|Speech|>");
  // (frame - 4) x 60 ms.
  EXPECT_THAT(r.timestamps, ElementsAre(FloatNear(0.18f, 1e-6f), FloatNear(0.36f, 1e-6f)));
  EXPECT_THAT(r.words, ElementsAre(8, 9));
}

// With fewer than three tokens no tag is set, and since neither token is text the text and
// timestamps stay empty.
TEST(SenseVoiceConvertTest, FewerThanThreeTokensGiveNoLanguage) {
  OfflineCtcDecoderResult src;
  src.tokens = {0, 1};
  src.timestamps = {0, 1};
  const OfflineRecognitionResult r =
      OfflineRecognizerSenseVoiceImpl::Convert(src, Table(), 6, false);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.lang, "");
  EXPECT_EQ(r.emotion, "");
  EXPECT_EQ(r.event, "");
  EXPECT_THAT(r.timestamps, IsEmpty());
}

// Every token is text here, and each frame is taken as is: frames 1, 2 and 5 give 0.06, 0.12 and
// 0.3 s.
TEST(SenseVoiceConvertTest, NanoResultsHaveNoPromptPositions) {
  OfflineCtcDecoderResult src;
  src.tokens = {4, 5, 4};
  src.timestamps = {1, 2, 5};
  const OfflineRecognitionResult r =
      OfflineRecognizerSenseVoiceImpl::Convert(src, Table(), 6, true);
  EXPECT_EQ(r.text, "hellohe");
  EXPECT_EQ(r.lang, "");
  EXPECT_THAT(r.timestamps, ElementsAre(FloatNear(0.06f, 1e-6f), FloatNear(0.12f, 1e-6f),
                                        FloatNear(0.3f, 1e-6f)));
}

class SenseVoiceRecognizerTest : public ::testing::Test {
 protected:
  // One thread; the model is the named file with an ".onnx" suffix in the test directory.
  static OfflineRecognizerConfig Config(const std::string &model,
                                        const std::string &tokens = "tokens.txt") {
    OfflineRecognizerConfig config;
    config.model_config.num_threads = 1;
    config.model_config.sense_voice.model = kModels + model + ".onnx";
    config.model_config.tokens = kModels + tokens;
    return config;
  }

  // One stream per tone sequence, decoded in one call.
  static std::vector<OfflineRecognitionResult> Decode(
      const OfflineRecognizerImpl &r, const std::vector<testing::Tones> &waves,
      const std::vector<std::string> &use_itn = {}) {
    std::vector<std::unique_ptr<OfflineStream>> streams;
    std::vector<OfflineStream *> ss;
    for (size_t i = 0; i < waves.size(); ++i) {
      // Each tone sequence becomes 16 kHz samples fed to its own stream.
      const std::vector<float> samples = testing::ToneSequence(16000, waves[i]);
      streams.push_back(r.CreateStream());
      streams.back()->AcceptWaveform(16000, samples.data(), static_cast<int32_t>(samples.size()));
      // Only the first use_itn.size() streams get the option; the rest keep the configured
      // setting.
      if (i < use_itn.size()) streams.back()->SetOption("use_itn", use_itn[i]);
      ss.push_back(streams.back().get());
    }
    r.DecodeStreams(ss.data(), static_cast<int32_t>(ss.size()));
    std::vector<OfflineRecognitionResult> results;
    for (const auto *s : ss) results.push_back(s->GetResult());
    return results;
  }
};

// In these tests kOneTwo decodes to " one two" (or "12" with ITN) and kThree to " three".
const testing::Tones kOneTwo = {{0, 0.3f}, {1000, 0.3f}, {0, 0.2f}, {2000, 0.3f}, {0, 0.3f}};
const testing::Tones kThree = {{0, 0.2f}, {3000, 0.4f}, {0, 0.2f}};

TEST_F(SenseVoiceRecognizerTest, StreamsGetTheModelsFeatures) {
  const OfflineRecognizerSenseVoiceImpl r(Config("sense-voice"));
  // The feature settings come from the model; the normalized-samples model turns normalize_samples
  // on.
  const FeatureExtractorConfig f = r.GetConfig().feat_config;
  EXPECT_FALSE(f.normalize_samples);
  EXPECT_EQ(f.window_type, "hamming");
  EXPECT_EQ(f.high_freq, 0);
  EXPECT_TRUE(f.snip_edges);
  const OfflineRecognizerSenseVoiceImpl normalized(Config("sense-voice-normalized-samples"));
  EXPECT_TRUE(normalized.GetConfig().feat_config.normalize_samples);
}

TEST_F(SenseVoiceRecognizerTest, PerStreamUseItnOverridesTheConfiguration) {
  OfflineRecognizerConfig config = Config("sense-voice");
  config.model_config.sense_voice.use_itn = true;
  const OfflineRecognizerSenseVoiceImpl r(config);
  // "0" asks for text as spoken; an unparsable value and no option keep the configuration.
  const auto results = Decode(r, {kOneTwo, kOneTwo, kOneTwo}, {"0", "abc"});
  EXPECT_EQ(results[0].text, " one two");
  EXPECT_EQ(results[1].text, "12");
  EXPECT_EQ(results[2].text, "12");
  EXPECT_EQ(results[0].lang, "<|en|>");  // "auto" detects English
  EXPECT_EQ(results[0].emotion, "<|NEUTRAL|>");
  EXPECT_EQ(results[0].event, "<|Laughter|>");

  // With ITN off in the configuration, a "1" option turns it on for that stream.
  config.model_config.sense_voice.use_itn = false;
  const OfflineRecognizerSenseVoiceImpl plain(config);
  EXPECT_EQ(Decode(plain, {kOneTwo}, {"1"})[0].text, "12");
}

TEST_F(SenseVoiceRecognizerTest, LanguagePrompts) {
  OfflineRecognizerSenseVoiceImpl r(Config("sense-voice"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "<|en|>"}, {"zh", "<|zh|>"}, {"yue", "<|yue|>"}, {"de", "<|en|>"}};
  for (const auto &[language, token] : cases) {
    OfflineRecognizerConfig config = r.GetConfig();
    config.model_config.sense_voice.language = language;
    r.SetConfig(config);
    ::testing::internal::CaptureStderr();
    const auto results = Decode(r, {kThree});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(results[0].lang, token) << language;
    EXPECT_EQ(results[0].emotion, "<|HAPPY|>");
    EXPECT_EQ(results[0].event, "<|Speech|>");
    if (language == "de") {
      EXPECT_THAT(err, HasSubstr("Unknown language: de. Use 0 instead."));
    } else {
      EXPECT_THAT(err, Not(HasSubstr("Unknown language")));
    }
  }
}

// Batching must not change a stream's text or timestamps; the two words begin near 0.3 and 0.8 s.
TEST_F(SenseVoiceRecognizerTest, OneStreamAloneOrInABatchGivesTheSameResult) {
  const OfflineRecognizerSenseVoiceImpl r(Config("sense-voice"));
  const auto alone = Decode(r, {kOneTwo});
  const auto batch = Decode(r, {kThree, kOneTwo});
  EXPECT_EQ(alone[0].text, " one two");
  EXPECT_EQ(batch[1].text, alone[0].text);
  EXPECT_EQ(batch[1].timestamps, alone[0].timestamps);
  ASSERT_EQ(alone[0].timestamps.size(), 2u);
  EXPECT_NEAR(alone[0].timestamps[0], 0.3f, 0.07f);
  EXPECT_NEAR(alone[0].timestamps[1], 0.8f, 0.07f);
  EXPECT_EQ(batch[0].text, " three");
}

// The failed run is logged under the path that made it; no stream gets a result.
TEST_F(SenseVoiceRecognizerTest, FailedRunsNameTheirPath) {
  // This model has three inputs, so every run fails: one stream goes through DecodeOneStream, two
  // go through DecodeStreams.
  const OfflineRecognizerSenseVoiceImpl r(Config("sense-voice-three-inputs"));
  for (const auto &[waves, path] : std::vector<std::pair<std::vector<testing::Tones>, std::string>>{
           {{kThree}, "DecodeOneStream"}, {{kThree, kOneTwo}, "DecodeStreams"}}) {
    ::testing::internal::CaptureStderr();
    const auto results = Decode(r, waves);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr(":" + path + ":"));
    EXPECT_THAT(err, HasSubstr("\n\nCaught exception:\n\nThe model has 3 inputs; this model "
                               "type passes 4\n\nReturn an empty result"));
    // Each stream gets an empty result, so no language tag is set.
    for (const auto &res : results) EXPECT_EQ(res.lang, "");
  }
}

// Nano models decode streams one at a time with their own token file and give no language tag.
TEST_F(SenseVoiceRecognizerTest, NanoModelsDecodeStreamByStreamWithBase64Tokens) {
  const OfflineRecognizerSenseVoiceImpl r(Config("sense-voice-nano", "nano-tokens.txt"));
  EXPECT_TRUE(r.GetConfig().feat_config.normalize_samples);
  const auto results = Decode(r, {kOneTwo, kThree});
  EXPECT_EQ(results[0].text, "\xe4\xb8\x80\xe4\xba\x8c");  // 一二
  EXPECT_EQ(results[1].text, "\xe4\xb8\x89");              // 三
  EXPECT_EQ(results[0].lang, "");
  ASSERT_EQ(results[0].timestamps.size(), 2u);
  EXPECT_NEAR(results[0].timestamps[0], 0.3f, 0.07f);
}

TEST_F(SenseVoiceRecognizerTest, ConfigurationErrorsAreFatal) {
  // Any decoding method except greedy_search ends the process with code 255.
  OfflineRecognizerConfig beam = Config("sense-voice");
  beam.decoding_method = "modified_beam_search";
  EXPECT_EXIT(OfflineRecognizerSenseVoiceImpl{beam}, ExitedWithCode(255),
              ":OfflineRecognizerSenseVoiceImpl:[0-9]+ Only greedy_search is supported at "
              "present. Given modified_beam_search");
  // A model whose neg_mean has the wrong length is fatal as well.
  EXPECT_EXIT(OfflineRecognizerSenseVoiceImpl{Config("sense-voice-short-cmvn")},
              ExitedWithCode(255), "The SenseVoice model's neg_mean has 80 values");
}

}  // namespace
}  // namespace trelvo
