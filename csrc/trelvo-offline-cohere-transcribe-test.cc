// trelvo-offline run as a user runs it with Cohere Transcribe: generated encoder and
// decoder, wave files of tones at several sample rates, the language and style options,
// and the refusals of bad options, token tables and models.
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
using testing::ProgramResult;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/cohere-transcribe-test-models/";

// The models turn 1000, 2000 and 3000 Hz into the first, second and third word of the
// prompt's language (en, de, fr; digits with inverse text normalisation) and end with "."
// when punctuation is on.
using testing::kOneTwoThree;
using testing::kThreeThree;
using testing::kTwoOne;

class TrelvoOfflineCohereTranscribeTest : public testing::ProgramFilesTest {
 protected:
  // Runs with the generated models and `args`, then `waves`.
  static ProgramResult Run(const std::vector<std::string> &args,
                           const std::vector<std::string> &waves,
                           const std::string &encoder = "encoder.onnx",
                           const std::string &tokens = "tokens.txt",
                           const std::string &decoder = "decoder.onnx") {
    return testing::RunOffline(
        {"--tokens=" + kModels + tokens, "--cohere-transcribe-encoder=" + kModels + encoder,
         "--cohere-transcribe-decoder=" + kModels + decoder},
        args, waves);
  }
};

// One run over waves at the configured rate and at others (resampled), with a silent one.
TEST_F(TrelvoOfflineCohereTranscribeTest, TranscribesWavesAtAnyRate) {
  const ProgramResult r =
      Run({"--cohere-transcribe-language=en", "--cohere-transcribe-use-itn=false"},
          {Wave("a.wav", kOneTwoThree), Wave("b.wav", kTwoOne, 44100),
           Wave("c.wav", kThreeThree, 8000), Wave("silence.wav", {{0, 1.0f}})});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(testing::Texts(r.out), ElementsAre("one two three.", "two one.", "three three.", ""));
  EXPECT_THAT(r.err, HasSubstr("in_sample_rate: 44100"));
  EXPECT_THAT(r.err, HasSubstr("in_sample_rate: 8000"));
  EXPECT_EQ(testing::JsonLines(r.out)[0]["tokens"].get<std::vector<std::string>>(),
            (std::vector<std::string>{" one", " two", " three", "."}));
}

TEST_F(TrelvoOfflineCohereTranscribeTest, OptionsChooseLanguageAndStyle) {
  const std::string wave = Wave("a.wav", kOneTwoThree);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--cohere-transcribe-language=de", "--cohere-transcribe-use-itn=false"}, "eins zwei drei."},
      {{"--cohere-transcribe-language=fr", "--cohere-transcribe-use-itn=false",
        "--cohere-transcribe-use-punct=false"},
       "un deux trois"},
      // Punctuation and inverse text normalisation are on by default.
      {{"--cohere-transcribe-language=en"}, "1 2 3."},
      // This build has no CUDA: the provider falls back to the CPU and decoding works.
      {{"--cohere-transcribe-language=en", "--cohere-transcribe-use-itn=0", "--provider=cuda"},
       "one two three."},
  };
  for (const auto &[args, text] : cases) {
    const ProgramResult r = Run(args, {wave});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(testing::Texts(r.out), ElementsAre(text)) << args[0];
  }
}

// Without a language nothing can be decoded: every stream says so and stays empty.
TEST_F(TrelvoOfflineCohereTranscribeTest, WithoutALanguageEveryTextIsEmpty) {
  const std::string wave = Wave("a.wav", kOneTwoThree);
  const ProgramResult r = Run({}, {wave, wave});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(testing::Texts(r.out), ElementsAre("", ""));
  const std::string line = "Please specify a language for Cohere Transcribe\n";
  const size_t first = r.err.find(line);
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_NE(r.err.find(line, first + 1), std::string::npos) << r.err;
}

TEST_F(TrelvoOfflineCohereTranscribeTest, RefusesBadOptionsTokensAndModels) {
  struct Case {
    std::vector<std::string> args;
    std::string encoder, tokens, message;
  };
  const std::vector<Case> cases = {
      {{"--cohere-transcribe-language=EN"},
       "encoder.onnx",
       "tokens.txt",
       "Invalid --cohere-transcribe-language: 'EN'. Supported values: ar, de, el, en, es, fr, "
       "it, ja, ko, nl, pl, pt, vi, zh\n"},
      {{"--decoding-method=modified_beam_search"},
       "encoder.onnx",
       "tokens.txt",
       "Only greedy_search is supported at present for Cohere Transcribe. Given "
       "modified_beam_search\n"},
      {{},
       "encoder-type-underscore.onnx",
       "tokens.txt",
       "Expect model type 'cohere-transcribe-03-2026'. Given: 'cohere_transcribe-03-2026'\n"},
      {{}, "encoder-3d.onnx", "tokens.txt", "Expect 4-d for encoder output 0. Given: 3\n"},
      {{}, "encoder.onnx", "tokens-no-eos.txt", "' has no symbol '<|endoftext|>'\n"},
  };
  const std::string wave = Wave("a.wav", kOneTwoThree);
  for (const Case &c : cases) {
    // A later option wins over the language given first.
    std::vector<std::string> args = {"--cohere-transcribe-language=en"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult r = Run(args, {wave}, c.encoder, c.tokens);
    EXPECT_EQ(r.exit_status, 255) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
}

TEST_F(TrelvoOfflineCohereTranscribeTest, DebugPrintsTheModel) {
  const ProgramResult r =
      Run({"--debug=true", "--cohere-transcribe-language=en"}, {Wave("a.wav", kTwoOne)});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("---encoder---\n"));
  EXPECT_THAT(r.err, HasSubstr("model_type=cohere-transcribe-03-2026\n"));
  EXPECT_THAT(r.err, HasSubstr("num_layers: 2\nmax_seq_len: 32\nnum_heads: 2\nhidden_size: 8\n"
                               "head_dim: 4\nvocab_size: 40\n"));
  EXPECT_THAT(testing::Texts(r.out), ElementsAre("2 1."));
}

TEST_F(TrelvoOfflineCohereTranscribeTest, WarnsOncePerStreamWhenScoresAreNotFinite) {
  const ProgramResult r = Run({"--cohere-transcribe-language=en"},
                              {Wave("a.wav", kOneTwoThree), Wave("b.wav", kTwoOne)}, "encoder.onnx",
                              "tokens.txt", "decoder-nan.onnx");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(testing::NonFiniteScoreWarnings(r.err), 2) << r.err;
}

}  // namespace
}  // namespace trelvo
