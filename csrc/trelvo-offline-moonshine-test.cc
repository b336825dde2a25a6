// trelvo-offline run as a user runs it with Moonshine models of both generations:
// generated networks, wave files of tones at several sample rates, silence, a file that
// makes a network fail, and the refusals of bad options and models.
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
using testing::kOneTwoThree;
using testing::kThreeFourOne;
using testing::kTwoTwo;
using ::testing::Not;
using testing::ProgramResult;
using testing::Tones;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/moonshine-test-models/";

// The models turn 1000, 2000, 3000 and 4000 Hz into one, two, three and four (an id the
// token tables lack).
std::vector<std::string> V1(const std::string &preprocessor = "preprocess",
                            const std::string &uncached_decoder = "uncached-decode") {
  return {"--tokens=" + kModels + "tokens.txt",
          "--moonshine-preprocessor=" + kModels + preprocessor + ".onnx",
          "--moonshine-encoder=" + kModels + "encode.onnx",
          "--moonshine-uncached-decoder=" + kModels + uncached_decoder + ".onnx",
          "--moonshine-cached-decoder=" + kModels + "cached-decode.onnx"};
}

std::vector<std::string> V2(const std::string &encoder, const std::string &decoder) {
  return {"--tokens=" + kModels + "tokens-v2.txt",
          "--moonshine-encoder=" + kModels + encoder + ".onnx",
          "--moonshine-merged-decoder=" + kModels + decoder + ".onnx"};
}

class TrelvoOfflineMoonshineTest : public testing::ProgramFilesTest {
 protected:
  // Samples of `tones` at 16 kHz with one more sample: the failing networks reject an odd
  // number of samples.
  std::string OddWave(const std::string &name, const Tones &tones) {
    std::vector<int16_t> samples = testing::ToInt16(testing::ToneSequence(16000, tones));
    samples.push_back(0);
    testing::WriteWave16(dir_.File(name), 16000, samples);
    return dir_.File(name);
  }

  static ProgramResult Run(const std::vector<std::string> &models,
                           const std::vector<std::string> &waves) {
    return testing::RunOffline(models, {}, waves);
  }
};

TEST_F(TrelvoOfflineMoonshineTest, FirstGenerationTranscribes) {
  const std::string silence = Wave("silence.wav", {{0, 1.0f}});
  const ProgramResult r =
      Run(V1(), {Wave("a.wav", kOneTwoThree), Wave("b.wav", kThreeFourOne, 8000),
                 Wave("c.wav", kTwoTwo, 44100), silence});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(testing::Texts(r.out), ElementsAre("one two three", "three one", "two two", ""));
  EXPECT_EQ(testing::JsonLines(r.out)[0]["tokens"].get<std::vector<std::string>>(),
            (std::vector<std::string>{" one", " two", " three"}));
  EXPECT_THAT(r.err, HasSubstr("in_sample_rate: 8000"));
}

TEST_F(TrelvoOfflineMoonshineTest, SecondGenerationTranscribes) {
  const std::vector<std::vector<std::string>> models = {V2("encoder-mask", "merged-decoder"),
                                                        V2("encoder", "merged-decoder-no-mask")};
  const std::vector<std::string> waves = {Wave("a.wav", kOneTwoThree),
                                          Wave("b.wav", kThreeFourOne, 8000)};
  for (const std::vector<std::string> &args : models) {
    const ProgramResult r = Run(args, waves);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(testing::Texts(r.out), ElementsAre("one two three", "three one")) << args[1];
  }
}

// A network that fails for one file leaves that file's text empty; the others in the same
// run are transcribed.
TEST_F(TrelvoOfflineMoonshineTest, AFailingRunEmptiesOnlyItsFile) {
  const std::vector<std::vector<std::string>> models = {
      V1("preprocess-fails-on-odd"), V2("encoder-fails-on-odd", "merged-decoder")};
  const std::vector<std::string> waves = {Wave("a.wav", kOneTwoThree), OddWave("b.wav", kTwoTwo),
                                          Wave("c.wav", kThreeFourOne)};
  for (const std::vector<std::string> &args : models) {
    const ProgramResult r = Run(args, waves);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(testing::Texts(r.out), ElementsAre("one two three", "", "three one")) << args[1];
    EXPECT_THAT(r.err, HasSubstr("Caught exception:"));
    EXPECT_THAT(r.err, HasSubstr("Return an empty result. Number of audio samples: 19201\n"));
  }
}

// Digital silence gives an empty text without running the networks: the encoder used here
// would fail on the odd number of samples.
TEST_F(TrelvoOfflineMoonshineTest, SecondGenerationSkipsSilence) {
  const std::string silence = dir_.File("silence.wav");
  testing::WriteWave16(silence, 16000, std::vector<int16_t>(16001, 0));
  const ProgramResult r =
      Run(V2("encoder-fails-on-odd", "merged-decoder"), {silence, Wave("a.wav", kTwoTwo)});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(testing::Texts(r.out), ElementsAre("", "two two"));
  EXPECT_THAT(r.err, Not(HasSubstr("Caught exception")));
}

TEST_F(TrelvoOfflineMoonshineTest, RefusesWhatItCannotDecodeWith) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  std::vector<std::string> beam = V1();
  beam.push_back("--decoding-method=modified_beam_search");
  const std::vector<Case> cases = {
      {beam,
       "Only greedy_search is supported at present for moonshine. Given "
       "modified_beam_search\n"},
      {V2("encoder", "merged-decoder-no-cache"),
       "The decoder declares 4 inputs: no layer of 4 key_values cache inputs\n"},
      {V2("encoder", "merged-decoder-3d-cache"),
       "The shape for past_key_values.0.decoder.key should be 4-d. Given: 3-d\n"},
      {V2("encoder-2d", "merged-decoder"),
       "encoder-2d.onnx' has element type float and 2 dimensions; expected float with at least "
       "3 dimensions\n"},
  };
  const std::string wave = Wave("a.wav", kOneTwoThree);
  for (const Case &c : cases) {
    const ProgramResult r = Run(c.args, {wave});
    EXPECT_EQ(r.exit_status, 255) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
}

TEST_F(TrelvoOfflineMoonshineTest, WarnsOncePerStreamWhenScoresAreNotFinite) {
  const std::vector<std::string> waves = {Wave("a.wav", kOneTwoThree), Wave("b.wav", kTwoTwo)};
  for (const std::vector<std::string> &args :
       {V1("preprocess", "uncached-decode-nan"), V2("encoder", "merged-decoder-nan")}) {
    const ProgramResult r = Run(args, waves);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(testing::NonFiniteScoreWarnings(r.err), 2) << args[1] << r.err;
  }
}

}  // namespace
}  // namespace trelvo
