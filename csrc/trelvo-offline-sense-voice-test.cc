// trelvo-offline run as a user runs it with a SenseVoice model: a tokens file, a generated
// model and wave files of tones whose transcript, language, emotion and event the model
// makes known; batches of several lengths, another sample rate, the language and
// normalisation options, Nano models and bad models.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "testing/offline-output.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::ProgramResult;
using testing::Tones;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/sense-voice-test-models/";

// The models map 1000, 2000 and 3000 Hz to "▁one", "▁two" and "▁three" ("1", "2", "3" with
// inverse text normalisation); a 3000 Hz tone makes the emotion <|HAPPY|>, a 1000 Hz tone
// the event <|Laughter|>; the "auto" language is English.
using testing::kOneTwoThree;
using testing::kThreeThree;
const Tones kTwo = {{0, 0.2f}, {2000, 0.3f}, {0, 0.2f}};

struct Expected {
  std::string text;
  std::string lang = "<|en|>";
  std::string emotion = "<|NEUTRAL|>";
  std::string event = "<|Speech|>";
};

class TrelvoOfflineSenseVoiceTest : public testing::ProgramFilesTest {
 protected:
  // trelvo-offline with `model` (a generated model's name), the ordinary tokens file and
  // `args` (a later --tokens wins).
  static ProgramResult Run(const std::string &model, const std::vector<std::string> &args) {
    return testing::RunOffline(
        {"--sense-voice-model=" + kModels + model + ".onnx", "--tokens=" + kModels + "tokens.txt"},
        args, {});
  }

  // The results of a run that must succeed.
  static std::vector<nlohmann::json> Results(const std::string &model,
                                             const std::vector<std::string> &args) {
    const ProgramResult r = Run(model, args);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return testing::JsonLines(r.out);
  }
};

void Expect(const nlohmann::json &j, const Expected &e) {
  EXPECT_EQ(j["text"], e.text) << j.dump();
  EXPECT_EQ(j["lang"], e.lang);
  EXPECT_EQ(j["emotion"], e.emotion);
  EXPECT_EQ(j["event"], e.event);
}

// Timestamps near the tone onsets (tone starts fall between stacked frames 60 ms apart).
void ExpectTimestamps(const nlohmann::json &j, const Tones &tones) {
  const auto timestamps = j["timestamps"].get<std::vector<float>>();
  const std::vector<float> onsets = testing::Onsets(tones);
  ASSERT_EQ(timestamps.size(), onsets.size()) << j.dump();
  for (size_t i = 0; i < onsets.size(); ++i) EXPECT_NEAR(timestamps[i], onsets[i], 0.07f);
}

TEST_F(TrelvoOfflineSenseVoiceTest, TranscribesABatchOfSeveralLengthsAndRates) {
  const ProgramResult r =
      Run("sense-voice",
          {Wave("a.wav", kOneTwoThree), Wave("b.wav", kThreeThree), Wave("c.wav", kTwo, 8000)});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("in_sample_rate: 8000"));
  const auto results = testing::JsonLines(r.out);
  ASSERT_EQ(results.size(), 3u) << r.out;
  Expect(results[0], {"one two three", "<|en|>", "<|HAPPY|>", "<|Laughter|>"});
  Expect(results[1], {"three three", "<|en|>", "<|HAPPY|>"});
  Expect(results[2], {"two"});
  EXPECT_EQ(results[0]["tokens"].get<std::vector<std::string>>(),
            std::vector<std::string>({" one", " two", " three"}));
  ExpectTimestamps(results[0], kOneTwoThree);
  ExpectTimestamps(results[1], kThreeThree);
  ExpectTimestamps(results[2], kTwo);
}

TEST_F(TrelvoOfflineSenseVoiceTest, OneWaveAloneGivesTheSameResultAsInABatch) {
  const std::string a = Wave("a.wav", kOneTwoThree);
  const std::string b = Wave("b.wav", kTwo);
  const auto alone = Results("sense-voice", {b});
  const auto batch = Results("sense-voice", {a, b, Wave("silence.wav", {{0, 0.5f}})});
  ASSERT_EQ(alone.size(), 1u);
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(batch[1], alone[0]);
  // Silence: the prompt positions only.
  Expect(batch[2], {""});
  EXPECT_THAT(batch[2]["tokens"], IsEmpty());
}

// A long wave among short ones in one call: batched by length (a run of one stream goes
// alone), every wave still gets, in the command line's order, the line it gets alone.
TEST_F(TrelvoOfflineSenseVoiceTest, WavesOfMixedLengthsGetTheirResultsAlone) {
  testing::ExpectEveryWaveAsAlone(
      [](const std::vector<std::string> &waves) { return Run("sense-voice", waves); },
      {Wave("a.wav", kTwo), Wave("long.wav", testing::Repeated(kOneTwoThree, 12)),
       Wave("b.wav", kThreeThree), Wave("c.wav", kOneTwoThree)});
}

TEST_F(TrelvoOfflineSenseVoiceTest, LanguageAndNormalisationOptions) {
  const std::string wave = Wave("a.wav", kTwo);
  const std::vector<std::pair<std::vector<std::string>, Expected>> cases = {
      {{"--sense-voice-language=zh"}, {"two", "<|zh|>"}},
      {{"--sense-voice-language=yue"}, {"two", "<|yue|>"}},
      {{"--sense-voice-language=ko"}, {"two", "<|ko|>"}},
      {{"--sense-voice-language="}, {"two"}},
      {{"--sense-voice-use-itn"}, {"2"}},
      {{"--sense-voice-use-itn=true", "--sense-voice-language=ja"}, {"2", "<|ja|>"}},
      {{"--sense-voice-use-itn=false"}, {"two"}},
  };
  for (const auto &[options, expected] : cases) {
    std::vector<std::string> args = options;
    args.push_back(wave);
    const ProgramResult r = Run("sense-voice", args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("Unknown language")));
    const auto results = testing::JsonLines(r.out);
    ASSERT_EQ(results.size(), 1u);
    Expect(results[0], expected);
  }
  const ProgramResult refused = Run("sense-voice", {"--sense-voice-language=EN", wave});
  EXPECT_EQ(refused.exit_status, 255);
  EXPECT_THAT(refused.err, HasSubstr("Invalid sense-voice-language: 'EN'."));
}

// Models that detect the tones only in features of samples in [-1, 1): the ordinary model
// whose normalize_samples says so, and a Nano model with its Base64 token table.
TEST_F(TrelvoOfflineSenseVoiceTest, ModelsOfNormalisedSamplesAndNanoModels) {
  const std::vector<std::string> waves = {Wave("a.wav", kOneTwoThree), Wave("b.wav", kTwo),
                                          Wave("c.wav", kThreeThree, 48000)};
  const auto normalized = Results("sense-voice-normalized-samples", waves);
  ASSERT_EQ(normalized.size(), 3u);
  Expect(normalized[0], {"one two three", "<|en|>", "<|HAPPY|>", "<|Laughter|>"});
  Expect(normalized[1], {"two"});  // padded in the batch
  Expect(normalized[2], {"three three", "<|en|>", "<|HAPPY|>"});

  std::vector<std::string> args = waves;
  args.insert(args.begin(), "--tokens=" + kModels + "nano-tokens.txt");
  const auto nano = Results("sense-voice-nano", args);
  ASSERT_EQ(nano.size(), 3u);
  Expect(nano[0], {"\xe4\xb8\x80\xe4\xba\x8c\xe4\xb8\x89", "", "", ""});  // 一二三
  Expect(nano[1], {"\xe4\xba\x8c", "", "", ""});
  Expect(nano[2], {"\xe4\xb8\x89\xe4\xb8\x89", "", "", ""});
  ExpectTimestamps(nano[0], kOneTwoThree);
}

TEST_F(TrelvoOfflineSenseVoiceTest, ConfigurationErrorsEndWithOneClearLine) {
  const std::string wave = Wave("a.wav", kTwo);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"sense-voice", "--decoding-method=modified_beam_search"},
       "Only greedy_search is supported at present. Given modified_beam_search"},
      {{"sense-voice-bad-blank-id"}, "Invalid value -1 for 'blank_id'"},
      {{"sense-voice-no-lang-yue"}, "'lang_yue' does not exist in the metadata"},
      {{"sense-voice-lowercase-nano"}, "'with_itn' does not exist in the metadata"},
      {{"sense-voice-2d-scores"},
       "sense-voice-2d-scores.onnx' has element type float and 2 dimensions; expected float with "
       "at least 3 dimensions"},
      {{"sense-voice-short-cmvn"},
       "The SenseVoice model's neg_mean has 80 values and its inv_stddev 80; its features have "
       "560 dimensions (lfr_window_size 7 x feature dimension 80)"},
  };
  for (const auto &[args, message] : cases) {
    std::vector<std::string> rest(args.begin() + 1, args.end());
    rest.push_back(wave);
    const ProgramResult r = Run(args[0], rest);
    EXPECT_EQ(r.exit_status, 255) << message << r.err;
    EXPECT_THAT(r.err, HasSubstr(message));
    EXPECT_EQ(r.out, "");
  }
}

// A run that fails is logged; the files get empty results.
TEST_F(TrelvoOfflineSenseVoiceTest, FailedRunsAreLoggedAndGiveEmptyResults) {
  const std::string wave = Wave("a.wav", kTwo);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sense-voice-three-inputs", "The model has 3 inputs; this model type passes 4"},
  };
  for (const auto &[model, message] : cases) {
    const ProgramResult r = Run(model, {wave, wave});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Caught exception:\n\n"));
    EXPECT_THAT(r.err, HasSubstr(message));
    const auto results = testing::JsonLines(r.out);
    ASSERT_EQ(results.size(), 2u);
    for (const auto &j : results) Expect(j, {"", "", "", ""});
  }
}

TEST_F(TrelvoOfflineSenseVoiceTest, WarnsOncePerStreamWhenScoresAreNotFinite) {
  const ProgramResult r =
      Run("sense-voice-nan", {Wave("a.wav", kOneTwoThree), Wave("b.wav", kTwo)});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(testing::NonFiniteScoreWarnings(r.err), 2) << r.err;
}

}  // namespace
}  // namespace trelvo
