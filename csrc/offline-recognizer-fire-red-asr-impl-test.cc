#include "csrc/offline-recognizer-fire-red-asr-impl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/offline-output.h"
#include "testing/recognizer-streams.h"

namespace trelvo {
namespace {

using ::testing::ContainsRegex;
using testing::DecodeAndCaptureLog;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testing::NewStream;
using testing::Tones;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/fire-red-asr-test-models/";

// The generated models turn 1000, 2000, 3000 and 4000 Hz into 一, 二, 三 and 四 (an id
// the token table lacks).
using testing::kOneTwoThree;  // 188 frames
using testing::kThreeFourOne;
const Tones &kOddFrames = testing::kOneTwoThreeOdd;  // 189 frames

OfflineRecognizerConfig Config(const std::string &encoder = "encoder") {
  OfflineRecognizerConfig c;
  c.model_config.num_threads = 1;
  c.model_config.tokens = kModels + "tokens.txt";
  c.model_config.fire_red_asr.encoder = kModels + encoder + ".onnx";
  c.model_config.fire_red_asr.decoder = kModels + "decoder.onnx";
  return c;
}

TEST(OfflineRecognizerFireRedAsrImplTest, SetsTheModelsFeatureSettings) {
  OfflineRecognizerConfig c = Config();
  c.feat_config.high_freq = -400;
  c.feat_config.normalize_samples = true;
  c.feat_config.snip_edges = false;
  c.feat_config.dither = 0.5f;
  const FeatureExtractorConfig f = OfflineRecognizerFireRedAsrImpl(c).GetConfig().feat_config;
  EXPECT_EQ(f.high_freq, 0.0f);
  EXPECT_FALSE(f.normalize_samples);
  EXPECT_TRUE(f.snip_edges);
  EXPECT_EQ(f.dither, 0.5f);  // the rest as configured
}

// At 16 kHz and resampled from 8 kHz; ids the table lacks are left out.
TEST(OfflineRecognizerFireRedAsrImplTest, Transcribes) {
  OfflineRecognizerFireRedAsrImpl r(Config());
  testing::Streams ss;
  ss.push_back(NewStream(r, kOneTwoThree));
  ss.push_back(NewStream(r, kOneTwoThree, 8000));
  ss.push_back(NewStream(r, kThreeFourOne));
  DecodeAndCaptureLog(r, ss);
  EXPECT_EQ(ss[0]->GetResult().text, "一二三");
  EXPECT_THAT(ss[0]->GetResult().tokens, ElementsAre("一", "二", "三"));
  EXPECT_EQ(ss[1]->GetResult().text, "一二三");
  EXPECT_EQ(ss[2]->GetResult().text, "三一");
  EXPECT_THAT(ss[2]->GetResult().tokens, ElementsAre("三", "一"));
}

// 188 frames are 1.88 s of audio.
TEST(OfflineRecognizerFireRedAsrImplTest, MaxTokenPerSecondPerStream) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1", "一"},
      {"0", ""},
      {"-2", ""},
      {"abc", "一二三"},         // not a number: 8
      {"2147483647", "一二三"},  // clamped to max_len / 2
  };
  OfflineRecognizerFireRedAsrImpl r(Config());
  for (const auto &[rate, text] : cases) {
    testing::Streams ss;
    ss.push_back(NewStream(r, kOneTwoThree, 16000, {{"max_token_per_second", rate}}));
    EXPECT_EQ(DecodeAndCaptureLog(r, ss), "") << rate;
    EXPECT_EQ(ss[0]->GetResult().text, text) << rate;
  }
}

// Features of another dimension than the model's normalisation vectors are refused for
// that stream with a log line; the result stays as it was.
TEST(OfflineRecognizerFireRedAsrImplTest, RefusesFeaturesOfAnotherDimensionPerStream) {
  OfflineRecognizerConfig c = Config();
  c.feat_config.feature_dim = 40;
  OfflineRecognizerFireRedAsrImpl r(c);
  testing::Streams ss;
  ss.push_back(NewStream(r, kOneTwoThree));
  ss.push_back(NewStream(r, kOneTwoThree));
  testing::SetEarlierResult(ss[1].get());
  EXPECT_THAT(DecodeAndCaptureLog(r, ss),
              ContainsRegex(":DecodeStream:[0-9]+ The features have dimension 40; the model's "
                            "cmvn_mean and cmvn_inv_stddev hold 80 values\\. Return an empty "
                            "result\\.\n"));
  EXPECT_EQ(ss[0]->GetResult().text, "");
  EXPECT_EQ(ss[1]->GetResult().text, "earlier");
}

// A network error is logged with the number of frames and leaves that stream's result as
// it was; the other streams are decoded. A stream without frames gives an empty result
// without a network run. The encoder here fails on an odd number of frames.
TEST(OfflineRecognizerFireRedAsrImplTest, NetworkErrorsAreCaughtPerStream) {
  OfflineRecognizerFireRedAsrImpl r(Config("encoder-fails-on-odd-frames"));
  testing::Streams ss;
  ss.push_back(NewStream(r, kOddFrames));
  ss.push_back(NewStream(r, kOddFrames));
  testing::SetEarlierResult(ss[1].get());
  ss.push_back(NewStream(r, kOneTwoThree));
  ss.push_back(NewStream(r, Tones{{1000, 0.02f}}));  // shorter than one frame
  testing::SetEarlierResult(ss[3].get());
  const std::string err = DecodeAndCaptureLog(r, ss);
  EXPECT_THAT(err,
              ContainsRegex(":DecodeStream:[0-9]+ \n\nCaught exception:\n\n[^\n]*Reshape"
                            "[^\n]*\n+Return an empty result\\. Number of input frames: 189\\.\n"));
  EXPECT_EQ(ss[0]->GetResult().text, "");
  EXPECT_EQ(ss[1]->GetResult().text, "earlier");
  EXPECT_EQ(ss[2]->GetResult().text, "一二三");
  EXPECT_EQ(ss[3]->GetResult().text, "");
  EXPECT_EQ(testing::CountOf(err, "Caught exception"), 2);
}

TEST(OfflineRecognizerFireRedAsrImplTest, OnlyGreedySearch) {
  OfflineRecognizerConfig c = Config();
  c.decoding_method = "modified_beam_search";
  EXPECT_EXIT(OfflineRecognizerFireRedAsrImpl{c}, ExitedWithCode(255),
              ContainsRegex(":Init:[0-9]+ Only greedy_search is supported at present for "
                            "FireRedAsr\\. Given modified_beam_search\n"));
}

}  // namespace
}  // namespace trelvo
