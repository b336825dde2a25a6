// trelvo-offline run as a user runs it with Whisper: generated encoders and decoders,
// wave files of tones, language detection and the language and task options, segment
// and token timestamps, the 30-second cap, empty input, and the refusals of bad options
// and models.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/offline-output.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProgramResult;
using testing::Tones;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/whisper-test-models/";

// The models turn 1000, 2000 and 3000 Hz into the first, second and third word of the
// language; the first tone says the language (en, de, fr).
using testing::kOneTwoThree;
const Tones kGerman = {{0, 0.3f}, {2000, 0.3f}, {0, 0.2f}, {1000, 0.3f}, {0, 0.3f}};

class TrelvoOfflineWhisperTest : public testing::ProgramFilesTest {
 protected:
  // Runs with the generated models and `args`, then `waves`.
  static ProgramResult Run(const std::vector<std::string> &args,
                           const std::vector<std::string> &waves,
                           const std::string &encoder = "encoder.onnx",
                           const std::string &decoder = "decoder.onnx") {
    return testing::RunOffline(
        {"--tokens=" + kModels + "tokens.txt", "--whisper-encoder=" + kModels + encoder,
         "--whisper-decoder=" + kModels + decoder},
        args, waves);
  }

  static std::vector<std::string> Field(const ProgramResult &r, const std::string &key) {
    std::vector<std::string> ans;
    for (const nlohmann::json &j : testing::JsonLines(r.out)) ans.push_back(j[key]);
    return ans;
  }
};

TEST_F(TrelvoOfflineWhisperTest, TranscribesAndDetectsTheLanguage) {
  const std::string silence = Wave("silence.wav", {{0, 1.0f}});
  const std::string empty = dir_.File("empty.wav");
  testing::WriteWave16(empty, 16000, {});
  const ProgramResult r =
      Run({}, {Wave("a.wav", kOneTwoThree), Wave("b.wav", kGerman, 44100), silence, empty});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(testing::Texts(r.out), ElementsAre("one two three", "zwei eins", "", ""));
  const std::vector<nlohmann::json> j = testing::JsonLines(r.out);
  EXPECT_EQ(j[0]["lang"], "en");
  EXPECT_EQ(j[1]["lang"], "de");
  EXPECT_EQ(j[0]["tokens"].get<std::vector<std::string>>(),
            (std::vector<std::string>{" one", " two", " three"}));
  // trelvo-offline asks for no language probabilities.
  EXPECT_TRUE(j[1]["lang_probs"].empty());
  EXPECT_FALSE(j[0].contains("segment_timestamps"));
}

TEST_F(TrelvoOfflineWhisperTest, LanguageAndTaskChangeTheText) {
  const std::string english = Wave("en.wav", kOneTwoThree), german = Wave("de.wav", kGerman);
  struct Case {
    std::vector<std::string> args;
    std::string wave, text, lang;
  };
  const std::vector<Case> cases = {
      {{"--whisper-language=fr"}, english, "un deux trois", "fr"},
      {{"--whisper-language=zh"}, english, "一二三", "zh"},
      {{"--whisper-task=translate"}, german, "two one", "de"},
      {{"--whisper-language=de", "--whisper-task=translate"}, english, "one two three", "de"},
  };
  for (const Case &c : cases) {
    const ProgramResult r = Run(c.args, {c.wave});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(testing::Texts(r.out), ElementsAre(c.text)) << c.args[0];
    EXPECT_THAT(Field(r, "lang"), ElementsAre(c.lang)) << c.args[0];
  }
}

TEST_F(TrelvoOfflineWhisperTest, SegmentAndTokenTimestamps) {
  const ProgramResult r =
      Run({"--whisper-enable-segment-timestamps=true", "--whisper-enable-token-timestamps=true"},
          {Wave("a.wav", kOneTwoThree)}, "encoder.onnx", "decoder-attention.onnx");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const nlohmann::json j = testing::JsonLines(r.out).at(0);
  EXPECT_EQ(j["text"], "one two three");
  const std::vector<float> onsets = testing::Onsets(kOneTwoThree);
  const auto starts = j["segment_timestamps"].get<std::vector<float>>();
  const auto lengths = j["segment_durations"].get<std::vector<float>>();
  ASSERT_EQ(starts.size(), 3u);
  ASSERT_EQ(lengths.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(starts[i], onsets[i], 0.041f) << i;
    EXPECT_NEAR(lengths[i], 0.3f, 0.041f) << i;
  }
  EXPECT_EQ(j["segment_texts"].get<std::vector<std::string>>(),
            (std::vector<std::string>{" one", " two", " three"}));
  // Each word starts between the end of the previous tone and its own tone's start.
  const auto times = j["timestamps"].get<std::vector<float>>();
  ASSERT_EQ(times.size(), 3u);
  EXPECT_EQ(j["durations"].size(), 3u);
  EXPECT_NEAR(times[0], 0.0f, 0.011f);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_GE(times[i], onsets[i - 1] + 0.3f - 0.041f) << i;
    EXPECT_LE(times[i], onsets[i] + 0.041f) << i;
  }
}

TEST_F(TrelvoOfflineWhisperTest, DecodesTheFirst30Seconds) {
  // The second and third tone start after 29.5 s.
  const Tones tones = {{0, 0.3f}, {1000, 0.3f}, {0, 28.9f}, {2000, 0.3f},
                       {0, 0.2f}, {3000, 0.5f}, {0, 0.5f}};
  const ProgramResult r = Run({}, {Wave("long.wav", tones)});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(testing::Texts(r.out), ElementsAre("one"));
  EXPECT_THAT(r.err, HasSubstr("Only waves less than 30 seconds are supported. We process only "
                               "the first 30 seconds and discard the remaining data\n"));
}

TEST_F(TrelvoOfflineWhisperTest, EnglishOnlyModel) {
  const ProgramResult r = Run({}, {Wave("a.wav", kOneTwoThree)}, "encoder-en.onnx");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(testing::Texts(r.out), ElementsAre("one two three"));
  EXPECT_THAT(Field(r, "lang"), ElementsAre(""));
}

TEST_F(TrelvoOfflineWhisperTest, WarnsOnceWithoutAttentionOutputs) {
  const std::string wave = Wave("a.wav", kOneTwoThree);
  const ProgramResult r = Run({"--whisper-enable-token-timestamps=1"}, {wave, wave});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(testing::Texts(r.out), ElementsAre("one two three", "one two three"));
  const std::string warning = "Warning: enable_token_timestamps=true but the decoder model";
  const size_t first = r.err.find(warning);
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(warning, first + 1), std::string::npos) << r.err;
}

TEST_F(TrelvoOfflineWhisperTest, RefusesBadOptionsAndModels) {
  struct Case {
    std::vector<std::string> args;
    std::string encoder, decoder, message;
  };
  const std::vector<Case> cases = {
      {{"--whisper-language=xx"}, "encoder.onnx", "decoder.onnx", "Invalid language: xx\n"},
      {{"--decoding-method=modified_beam_search"},
       "encoder.onnx",
       "decoder.onnx",
       "Only greedy_search is supported at present for whisper. Given modified_beam_search\n"},
      {{},
       "encoder-short-sot-sequence.onnx",
       "decoder.onnx",
       "'sot_sequence' needs at least 3 tokens for this model. Given: 0\n"},
      {{},
       "encoder.onnx",
       "decoder-narrow-dynamic-logits.onnx",
       "The Whisper decoder gives logits of shape [1, 1, 1522] for 1 tokens"},
  };
  const std::string wave = Wave("a.wav", kOneTwoThree);
  for (const Case &c : cases) {
    const ProgramResult r = Run(c.args, {wave}, c.encoder, c.decoder);
    EXPECT_EQ(r.exit_status, 255) << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_THAT(r.out, Not(HasSubstr("\"text\""))) << c.message;
  }
}

}  // namespace
}  // namespace trelvo
