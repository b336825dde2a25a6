// trelvo-offline run as a user runs it with Canary: generated encoder and decoder, wave
// files of tones, the language and punctuation options, the step limit, the first-token
// rule, failed runs, and the refusals of token tables and models that do not fit.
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
using testing::Texts;
using testing::Tones;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/canary-test-models/";

// The models turn 1000, 2000 and 3000 Hz into the first, second and third word of the
// output language: the target language, or the source language for a pair the model does
// not translate (it translates from and into English only). "." ends the text with
// punctuation on.
using testing::kOneTwoThree;
const Tones kThreeOne = {{0, 0.2f}, {3000, 0.3f}, {0, 0.2f}, {1000, 0.3f}, {0, 0.2f}};
const std::string kFirstTokenMessage =
    "The first generated token is <|endoftext|> for audio that contains signal. Using the best "
    "non-eos token instead, otherwise the transcript would be empty (see issue #3919)\n";

class TrelvoOfflineCanaryTest : public testing::ProgramFilesTest {
 protected:
  // Runs with the generated models and `args`, then `waves`.
  static ProgramResult Run(const std::vector<std::string> &args,
                           const std::vector<std::string> &waves,
                           const std::string &tokens = "tokens.txt",
                           const std::string &encoder = "encoder.onnx",
                           const std::string &decoder = "decoder.onnx") {
    return testing::RunOffline(
        {"--tokens=" + kModels + tokens, "--canary-encoder=" + kModels + encoder,
         "--canary-decoder=" + kModels + decoder},
        args, waves);
  }
};

// One run over waves at the configured rate and at others (resampled).
TEST_F(TrelvoOfflineCanaryTest, TranscribesWavesAtAnyRate) {
  const ProgramResult r = Run({}, {Wave("a.wav", kOneTwoThree), Wave("b.wav", kThreeOne, 44100),
                                   Wave("c.wav", kThreeOne, 8000)});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(Texts(r.out), ElementsAre("one two three.", "three one.", "three one."));
  EXPECT_EQ(testing::JsonLines(r.out)[0]["tokens"].get<std::vector<std::string>>(),
            (std::vector<std::string>{" one", " two", " three", "."}));
  EXPECT_THAT(r.err, Not(HasSubstr("not offered")));
}

TEST_F(TrelvoOfflineCanaryTest, OptionsChooseTheTaskAndPunctuation) {
  const std::string wave = Wave("a.wav", kOneTwoThree);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--canary-src-lang=de", "--canary-tgt-lang=de"}, "eins zwei drei."},
      {{"--canary-src-lang=es", "--canary-tgt-lang=en"}, "one two three."},
      {{"--canary-tgt-lang=fr"}, "un deux trois."},
      {{"--canary-src-lang=de", "--canary-tgt-lang=fr"}, "eins zwei drei."},
      {{"--canary-src-lang=es", "--canary-tgt-lang=es", "--canary-use-pnc=false"}, "uno dos tres"},
  };
  for (const auto &[args, text] : cases) {
    const ProgramResult r = Run(args, {wave});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(Texts(r.out), ElementsAre(text)) << args[0];
  }
}

TEST_F(TrelvoOfflineCanaryTest, UnknownLanguageFallsBackToEnglish) {
  const ProgramResult r =
      Run({"--canary-src-lang=de", "--canary-tgt-lang=xx"}, {Wave("a.wav", kOneTwoThree)});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr(":ResolveCanaryLang:"));
  EXPECT_THAT(
      r.err,
      HasSubstr("Canary tgt_lang 'xx' is not offered by this model; falling back to 'en'\n"));
  EXPECT_THAT(Texts(r.out), ElementsAre("one two three."));
}

// 1 s is 100 frames: 31 steps after the first token, whose last token is dropped. At 2 s
// the decoder runs past its 40 positions; that file fails alone.
TEST_F(TrelvoOfflineCanaryTest, StepLimitCutsADecoderThatNeverEnds) {
  const std::string one = Wave("one.wav", {{0, 1.0f}});
  const std::string two = Wave("two.wav", {{0, 2.0f}});
  const ProgramResult r =
      Run({}, {one, two, one}, "tokens.txt", "encoder.onnx", "decoder-never-ends.onnx");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::vector<nlohmann::json> results = testing::JsonLines(r.out);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0]["tokens"].get<std::vector<std::string>>(),
            std::vector<std::string>(31, " hmm"));
  EXPECT_EQ(results[1]["text"], "");
  EXPECT_EQ(results[2], results[0]);
  EXPECT_THAT(r.err, HasSubstr("\n\nCaught exception:\n\n"));
  EXPECT_THAT(r.err, HasSubstr("out of data bounds, idx=40"));
  EXPECT_THAT(r.err, HasSubstr("Return an empty result. Number of input frames: 200.\n"));
}

// Silence ends at once; a click too short to be a tone carries signal, so the best token
// after the end token starts the transcript.
TEST_F(TrelvoOfflineCanaryTest, FirstTokenRuleNeedsSignal) {
  const ProgramResult silent = Run({}, {Wave("silence.wav", {{0, 1.0f}})});
  ASSERT_EQ(silent.exit_status, 0) << silent.err;
  EXPECT_THAT(Texts(silent.out), ElementsAre(""));
  EXPECT_THAT(silent.err, Not(HasSubstr("The first generated token")));

  const ProgramResult click = Run({}, {Wave("click.wav", {{0, 0.5f}, {1000, 0.01f}, {0, 0.5f}})});
  ASSERT_EQ(click.exit_status, 0) << click.err;
  EXPECT_THAT(Texts(click.out), ElementsAre("hmm"));
  EXPECT_THAT(click.err, HasSubstr(":SelectCanaryFirstToken:"));
  EXPECT_THAT(click.err, HasSubstr(kFirstTokenMessage));
}

// A wave without samples gives no frame: the encoder fails for that file alone.
TEST_F(TrelvoOfflineCanaryTest, EmptyWaveFailsAlone) {
  const std::string empty = dir_.File("empty.wav");
  testing::WriteWave16(empty, 16000, {});
  const ProgramResult r = Run({}, {empty, Wave("a.wav", kThreeOne)});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(Texts(r.out), ElementsAre("", "three one."));
  EXPECT_THAT(r.err, HasSubstr("\n\nCaught exception:\n\n"));
  EXPECT_THAT(r.err, HasSubstr("Return an empty result. Number of input frames: 0.\n"));
}

TEST_F(TrelvoOfflineCanaryTest, RefusesTokenTablesAndModelsThatDoNotFit) {
  struct Case {
    std::string tokens, encoder, message;
  };
  const std::vector<Case> cases = {
      {"tokens-count.txt", "encoder.onnx",
       ":PostInit:[0-9]+ number of lines in tokens\\.txt 30 != 29 \\(vocab_size\\)\n"},
      {"tokens-no-lang.txt", "encoder.onnx",
       ":PostInit:[0-9]+ tokens\\.txt carries no canary language tokens <\\|xx\\|>; this does not "
       "look like a canary model\\. Language resolution is disabled\\.\n"},
      {"tokens-no-eos.txt", "encoder.onnx",
       ":PostInit:[0-9]+ The token table '[^']*tokens-no-eos\\.txt' has no symbol "
       "'<\\|endoftext\\|>'\n"},
      {"tokens.txt", "encoder-two-outputs.onnx",
       ":InitEncoder:[0-9]+ Expect 3 encoder outputs\\. Given: 2\n"},
      // Metadata no real model has: a step limit that never ends decoding, or none at all,
      // and frames of absurd or of other widths than the encoder takes.
      {"tokens.txt", "encoder-subsampling-huge.onnx",
       ":InitEncoder:[0-9]+ Invalid value 2147483647 for 'subsampling_factor': expected 1 to "
       "64\n"},
      {"tokens.txt", "encoder-subsampling-0.onnx",
       ":InitEncoder:[0-9]+ Invalid value 0 for 'subsampling_factor': expected 1 to 64\n"},
      {"tokens.txt", "encoder-feat-dim-huge.onnx",
       ":InitEncoder:[0-9]+ Invalid value 2147483647 for 'feat_dim': expected 3 to 1024\n"},
      {"tokens.txt", "encoder-feat-dim-80.onnx",
       ":InitEncoder:[0-9]+ Invalid value 80 for 'feat_dim': the encoder "
       "'[^']*encoder-feat-dim-80\\.onnx' takes 128 features per frame\n"},
  };
  const std::string wave = Wave("a.wav", kOneTwoThree);
  for (const Case &c : cases) {
    const ProgramResult r = Run({}, {wave}, c.tokens, c.encoder);
    EXPECT_EQ(r.exit_status, 255) << c.tokens << " " << c.encoder;
    EXPECT_EQ(r.out, "") << c.tokens << " " << c.encoder;
    EXPECT_THAT(r.err, ::testing::ContainsRegex(c.message)) << c.tokens << " " << c.encoder;
  }
}

TEST_F(TrelvoOfflineCanaryTest, WarnsOncePerStreamWhenScoresAreNotFinite) {
  const ProgramResult r = Run({}, {Wave("a.wav", kOneTwoThree), Wave("b.wav", kThreeOne)},
                              "tokens.txt", "encoder.onnx", "decoder-nan.onnx");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(testing::NonFiniteScoreWarnings(r.err), 2) << r.err;
  EXPECT_THAT(r.err, HasSubstr(":DecodeStream:"));
}

TEST_F(TrelvoOfflineCanaryTest, DebugPrintsTheEncoderMetadata) {
  const ProgramResult r = Run({"--debug=true"}, {Wave("a.wav", kThreeOne)});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("---encoder---\n"));
  EXPECT_THAT(r.err, HasSubstr("model_type=EncDecMultiTaskModel\n"));
  EXPECT_THAT(Texts(r.out), ElementsAre("three one."));
}

}  // namespace
}  // namespace trelvo
