// trelvo-offline run as a user runs it with a Paraformer model: a tokens file, a generated
// model and wave files of tones whose transcript and token times the model makes known;
// batches of several lengths, another sample rate, models without timestamps, bad models.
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

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::ProgramResult;
using testing::Tones;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/paraformer-test-models/";

// The model maps 1000, 2000 and 3000 Hz to the tokens "he@@", "llo" and "世".
const Tones &kHelloWorld = testing::kOneTwoThree;
const Tones &kWorldWorld = testing::kThreeThree;
const Tones &kLloHe = testing::kTwoOne;
const std::string kWorld = "\xe4\xb8\x96";

class TrelvoOfflineParaformerTest : public testing::ProgramFilesTest {
 protected:
  // trelvo-offline with `model` (a generated model's name), its tokens file and `args` (a
  // later --tokens wins).
  static ProgramResult Run(const std::string &model, const std::vector<std::string> &args) {
    return testing::RunOffline(
        {"--paraformer=" + kModels + model + ".onnx", "--tokens=" + kModels + "tokens.txt"}, args,
        {});
  }
};

// Text, tokens, and timestamps near the tone onsets (tone starts fall between stacked
// frames 60 ms apart).
void ExpectTranscript(const nlohmann::json &j, const std::string &text,
                      const std::vector<std::string> &tokens, const Tones &tones) {
  EXPECT_EQ(j["text"], text);
  EXPECT_EQ(j["tokens"].get<std::vector<std::string>>(), tokens);
  const auto timestamps = j["timestamps"].get<std::vector<float>>();
  const std::vector<float> onsets = testing::Onsets(tones);
  ASSERT_EQ(timestamps.size(), onsets.size()) << j.dump();
  for (size_t i = 0; i < onsets.size(); ++i) EXPECT_NEAR(timestamps[i], onsets[i], 0.07f);
  EXPECT_EQ(j["lang"], "");
}

TEST_F(TrelvoOfflineParaformerTest, TranscribesABatchOfSeveralLengthsAndRates) {
  const ProgramResult r = Run("paraformer", {Wave("a.wav", kHelloWorld), Wave("b.wav", kWorldWorld),
                                             Wave("c.wav", kLloHe, 48000)});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("in_sample_rate: 48000"));
  const auto results = testing::JsonLines(r.out);
  ASSERT_EQ(results.size(), 3u) << r.out;
  ExpectTranscript(results[0], "hello " + kWorld, {"he@@", "llo", kWorld}, kHelloWorld);
  ExpectTranscript(results[1], kWorld + kWorld, {kWorld, kWorld}, kWorldWorld);
  ExpectTranscript(results[2], "llo he", {"llo", "he@@"}, kLloHe);
}

TEST_F(TrelvoOfflineParaformerTest, OneWaveAloneGivesTheSameResultAsInABatch) {
  const std::string a = Wave("a.wav", kHelloWorld);
  const std::string b = Wave("b.wav", kLloHe);
  const ProgramResult alone = Run("paraformer", {b});
  const ProgramResult batch = Run("paraformer", {a, b, Wave("c.wav", {{0, 0.1f}})});
  ASSERT_EQ(alone.exit_status, 0) << alone.err;
  ASSERT_EQ(batch.exit_status, 0) << batch.err;
  const auto results = testing::JsonLines(batch.out);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[1], testing::JsonLines(alone.out)[0]);
  // Silence: "</s>" comes first.
  EXPECT_EQ(results[2]["text"], "");
  EXPECT_THAT(results[2]["tokens"], IsEmpty());
}

// A long wave among short ones in one call: batched by length, every wave still gets, in
// the command line's order, the line it gets alone.
TEST_F(TrelvoOfflineParaformerTest, WavesOfMixedLengthsGetTheirResultsAlone) {
  testing::ExpectEveryWaveAsAlone(
      [](const std::vector<std::string> &waves) { return Run("paraformer", waves); },
      {Wave("a.wav", kLloHe), Wave("long.wav", testing::Repeated(kHelloWorld, 12)),
       Wave("b.wav", kWorldWorld), Wave("c.wav", kHelloWorld)});
}

// Two outputs, three outputs, or a peak signal that does not cover the batch: the text
// without timestamps.
TEST_F(TrelvoOfflineParaformerTest, ModelsWithoutUsablePeaksGiveNoTimestamps) {
  const std::string a = Wave("a.wav", kHelloWorld);
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"paraformer-no-timestamps", {a}},
      {"paraformer-three-outputs", {a}},
      {"paraformer-first-peaks", {a, a}},
  };
  for (const auto &[model, waves] : cases) {
    const ProgramResult r = Run(model, waves);
    ASSERT_EQ(r.exit_status, 0) << model << r.err;
    for (const auto &j : testing::JsonLines(r.out)) {
      EXPECT_EQ(j["text"], "hello " + kWorld) << model;
      EXPECT_THAT(j["timestamps"], IsEmpty()) << model;
    }
  }
  // The same peak signal serves a batch of one.
  const auto one = testing::JsonLines(Run("paraformer-first-peaks", {a}).out);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]["timestamps"].size(), 3u);
}

TEST_F(TrelvoOfflineParaformerTest, WavesShorterThanOneFrameGiveEmptyResults) {
  const ProgramResult r =
      Run("paraformer", {Wave("tiny.wav", {{1000, 50 / 16000.0f}}), Wave("a.wav", kLloHe)});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto results = testing::JsonLines(r.out);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["text"], "");
  EXPECT_EQ(results[1]["text"], "llo he");
}

TEST_F(TrelvoOfflineParaformerTest, ConfigurationErrorsEndWithOneClearLine) {
  const std::string wave = Wave("a.wav", kHelloWorld);
  const std::string no_eos = File("tokens.txt", "<blank> 0\nhe@@ 3\n");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"paraformer", "--decoding-method=modified_beam_search"},
       "Only greedy_search is supported at present. Given modified_beam_search"},
      {{"paraformer", "--tokens=" + no_eos},
       "has no symbol </s>: a Paraformer model ends every utterance with it"},
      {{"paraformer-no-vocab-size"}, "'vocab_size' does not exist in the metadata"},
      {{"paraformer-bad-neg-mean"}, "Invalid value '1,x,3' for 'neg_mean'"},
      {{"paraformer-short-inv-stddev"},
       "The Paraformer model's neg_mean has 560 values and its inv_stddev 559; its features "
       "have 560 dimensions (lfr_window_size 7 x feature dimension 80)"},
      {{"paraformer", "--feat-dim=40"}, "its features have 280 dimensions"},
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

// A run that fails, or whose outputs the decoder cannot read, is logged; the files get
// empty results.
TEST_F(TrelvoOfflineParaformerTest, FailedRunsAreLoggedAndGiveEmptyResults) {
  const std::string wave = Wave("a.wav", kHelloWorld);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"paraformer-one-output",
       "The model gives 1 output(s); a Paraformer model gives scores and token counts"},
      {"paraformer-first-utterance", "expected float scores [2, T, V]"},
  };
  for (const auto &[model, message] : cases) {
    const ProgramResult r = Run(model, {wave, wave});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Caught exception:\n\n"));
    EXPECT_THAT(r.err, HasSubstr(message));
    const auto results = testing::JsonLines(r.out);
    ASSERT_EQ(results.size(), 2u);
    for (const auto &j : results) EXPECT_EQ(j["text"], "");
  }
}

TEST_F(TrelvoOfflineParaformerTest, WarnsOncePerStreamWhenScoresAreNotFinite) {
  const ProgramResult r =
      Run("paraformer-nan", {Wave("a.wav", kHelloWorld), Wave("b.wav", kLloHe)});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(testing::NonFiniteScoreWarnings(r.err), 2) << r.err;
}

}  // namespace
}  // namespace trelvo
