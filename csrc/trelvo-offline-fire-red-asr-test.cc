// trelvo-offline run as a user runs it with FireRedASR: generated encoder and decoder,
// wave files of tones at several sample rates, a file that makes the encoder fail, a
// feature dimension the model does not take, and models with bad metadata.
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
using testing::ProgramResult;
using testing::Tones;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/fire-red-asr-test-models/";

// The models turn 1000, 2000, 3000 and 4000 Hz into 一, 二, 三 and 四 (an id the token
// table lacks).
const Tones &kOddFrames = testing::kOneTwoThreeOdd;  // 189 frames

class TrelvoOfflineFireRedAsrTest : public testing::ProgramFilesTest {
 protected:
  static ProgramResult Run(const std::vector<std::string> &args,
                           const std::vector<std::string> &waves,
                           const std::string &encoder = "encoder",
                           const std::string &decoder = "decoder") {
    return testing::RunOffline({"--tokens=" + kModels + "tokens.txt",
                                "--fire-red-asr-encoder=" + kModels + encoder + ".onnx",
                                "--fire-red-asr-decoder=" + kModels + decoder + ".onnx"},
                               args, waves);
  }
};

// The model's feature settings apply whatever the command line says about them.
TEST_F(TrelvoOfflineFireRedAsrTest, Transcribes) {
  const ProgramResult r =
      Run({"--high-freq=-1000"}, {Wave("a.wav", kOneTwoThree), Wave("b.wav", kThreeFourOne, 8000),
                                  Wave("c.wav", kTwoTwo, 48000)});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(testing::Texts(r.out), ElementsAre("一二三", "三一", "二二"));
  EXPECT_EQ(testing::JsonLines(r.out)[0]["tokens"].get<std::vector<std::string>>(),
            (std::vector<std::string>{"一", "二", "三"}));
  EXPECT_THAT(r.err, HasSubstr("in_sample_rate: 8000"));
}

// An encoder that fails for one file leaves that file's text empty; the others in the
// same run are transcribed.
TEST_F(TrelvoOfflineFireRedAsrTest, AFailingRunEmptiesOnlyItsFile) {
  const ProgramResult r =
      Run({}, {Wave("a.wav", kOneTwoThree), Wave("b.wav", kOddFrames), Wave("c.wav", kTwoTwo)},
          "encoder-fails-on-odd-frames");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(testing::Texts(r.out), ElementsAre("一二三", "", "二二"));
  EXPECT_THAT(r.err, HasSubstr("Caught exception:"));
  EXPECT_THAT(r.err, HasSubstr("Return an empty result. Number of input frames: 189.\n"));
}

// Features of another dimension than the model's normalisation: every file is refused
// with a log line and an empty text.
TEST_F(TrelvoOfflineFireRedAsrTest, AnotherFeatureDimensionGivesEmptyTexts) {
  const ProgramResult r = Run({"--feat-dim=40"}, {Wave("a.wav", kOneTwoThree)});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(testing::Texts(r.out), ElementsAre(""));
  EXPECT_THAT(r.err, HasSubstr("The features have dimension 40; the model's cmvn_mean and "
                               "cmvn_inv_stddev hold 80 values. Return an empty result.\n"));
}

// Scores that are not numbers decode to no text; each file says so once.
TEST_F(TrelvoOfflineFireRedAsrTest, WarnsOncePerFileOfScoresThatAreNotFinite) {
  const ProgramResult r =
      Run({}, {Wave("a.wav", kOneTwoThree), Wave("b.wav", kTwoTwo)}, "encoder", "decoder-nan");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(testing::JsonLines(r.out).size(), 2);
  EXPECT_EQ(testing::CountOf(r.err,
                             "The network returned scores that are not finite (NaN or "
                             "infinity) for this stream: its text is not a transcript\n"),
            2);
}

// The caches an utterance is given are bounded, not max_len: with the geometry of a large
// decoder (16 layers, 20 heads of 64), max_len 5000 (room for 2504 positions) loads, and
// max_len 0 loads and decodes no token.
TEST_F(TrelvoOfflineFireRedAsrTest, LoadsModelsWhoseUtterancesCachesFit) {
  const struct {
    std::string encoder, decoder, text;
  } cases[] = {
      {"encoder-large-max-len-5000", "decoder-large", "一二三"},
      {"encoder-max-len-0", "decoder", ""},
      {"encoder-max-len-0", "decoder-fixed-100", ""},
  };
  const std::string wave = Wave("a.wav", kOneTwoThree);
  for (const auto &c : cases) {
    const ProgramResult r = Run({}, {wave}, c.encoder, c.decoder);
    ASSERT_EQ(r.exit_status, 0) << c.encoder << r.err;
    EXPECT_THAT(testing::Texts(r.out), ElementsAre(c.text)) << c.encoder;
  }
}

TEST_F(TrelvoOfflineFireRedAsrTest, RefusesBadModelsAndOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string encoder, message;
  };
  const std::vector<Case> cases = {
      {{}, "encoder-no-max-len", "'max_len' does not exist in the metadata\n"},
      {{}, "encoder-bad-sos", "Invalid value -1 for 'sos'\n"},
      {{}, "encoder-no-cmvn-mean", "cmvn_mean does not exist in the metadata\n"},
      {{}, "encoder-empty-cmvn", "Incorrect cmvn. mean size: 0, inv_stddev size: 0\n"},
      {{}, "encoder-unequal-cmvn", "Incorrect cmvn. mean size: 80, inv_stddev size: 79\n"},
      // Sizes other than the networks declare, or too large for any model.
      {{},
       "encoder-cmvn-79",
       "'cmvn_mean' holds 79 values; the encoder's input 'speech' has 80 "
       "features\n"},
      {{},
       "encoder-huge-heads",
       "Invalid value 100000000 for 'num_head': the decoder's input 'in_n_layer_self_k_cache' "
       "has size 2 in dimension 3\n"},
      {{},
       "encoder-huge-max-len",
       "The self-attention caches of num_decoder_layers x (max_len / 2 + 4) x num_head x "
       "head_dim = 2 x 50000004 x 2 x 3 values are too large (at most 67108864)\n"},
      {{"--decoding-method=modified_beam_search"},
       "encoder",
       "Only greedy_search is supported at present for FireRedAsr. Given modified_beam_search\n"},
  };
  const std::string wave = Wave("a.wav", kOneTwoThree);
  for (const Case &c : cases) {
    const ProgramResult r = Run(c.args, {wave}, c.encoder);
    EXPECT_EQ(r.exit_status, 255) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace trelvo
