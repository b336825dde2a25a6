#include "csrc/offline-recognizer-moonshine-impl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "csrc/offline-recognizer-moonshine-v2-impl.h"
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

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/moonshine-test-models/";

// The generated models turn 1000, 2000, 3000 and 4000 Hz into the words one, two, three
// and four (an id the token tables lack).
using testing::kOneTwoThree;
using testing::kThreeFourOne;

OfflineRecognizerConfig V1Config(const std::string &preprocessor = "preprocess") {
  OfflineRecognizerConfig c;
  c.model_config.num_threads = 1;
  c.model_config.tokens = kModels + "tokens.txt";
  c.model_config.moonshine.preprocessor = kModels + preprocessor + ".onnx";
  c.model_config.moonshine.encoder = kModels + "encode.onnx";
  c.model_config.moonshine.uncached_decoder = kModels + "uncached-decode.onnx";
  c.model_config.moonshine.cached_decoder = kModels + "cached-decode.onnx";
  return c;
}

OfflineRecognizerConfig V2Config(const std::string &encoder = "encoder-mask",
                                 const std::string &decoder = "merged-decoder") {
  OfflineRecognizerConfig c;
  c.model_config.num_threads = 1;
  c.model_config.tokens = kModels + "tokens-v2.txt";
  c.model_config.moonshine.encoder = kModels + encoder + ".onnx";
  c.model_config.moonshine.merged_decoder = kModels + decoder + ".onnx";
  return c;
}

// The same tones at 16 kHz and at 8 kHz (resampled by the stream, whatever the feature
// settings say), and ids the table lacks left out.
TEST(OfflineRecognizerMoonshineImplTest, TranscribesRawSamplesOfAnyRate) {
  OfflineRecognizerConfig config = V1Config();
  config.feat_config.sampling_rate = 8000;
  config.feat_config.feature_dim = 40;
  OfflineRecognizerMoonshineImpl r(config);
  testing::Streams ss;
  ss.push_back(NewStream(r, kOneTwoThree));
  ss.push_back(NewStream(r, kOneTwoThree, 8000));
  ss.push_back(NewStream(r, kThreeFourOne));
  EXPECT_EQ(DecodeAndCaptureLog(r, ss), "");
  EXPECT_EQ(ss[0]->GetResult().text, " one two three");
  EXPECT_THAT(ss[0]->GetResult().tokens, ElementsAre(" one", " two", " three"));
  EXPECT_EQ(ss[1]->GetResult().text, " one two three");
  EXPECT_EQ(ss[2]->GetResult().text, " three one");
  EXPECT_THAT(ss[2]->GetResult().tokens, ElementsAre(" three", " one"));
  EXPECT_TRUE(ss[0]->GetResult().timestamps.empty());
}

// Second generation: Base64 token table, with and without attention masks.
TEST(OfflineRecognizerMoonshineImplTest, V2TranscribesWithBase64Tokens) {
  const std::vector<std::pair<std::string, std::string>> models = {
      {"encoder-mask", "merged-decoder"},
      {"encoder", "merged-decoder-no-mask"},
      {"encoder", "merged-decoder"},
  };
  for (const auto &[encoder, decoder] : models) {
    OfflineRecognizerMoonshineV2Impl r(V2Config(encoder, decoder));
    testing::Streams ss;
    ss.push_back(NewStream(r, kOneTwoThree));
    ss.push_back(NewStream(r, kThreeFourOne, 8000));
    EXPECT_EQ(DecodeAndCaptureLog(r, ss), "") << encoder << " " << decoder;
    EXPECT_EQ(ss[0]->GetResult().text, " one two three") << encoder << " " << decoder;
    EXPECT_THAT(ss[0]->GetResult().tokens, ElementsAre(" one", " two", " three"));
    EXPECT_EQ(ss[1]->GetResult().text, " three one") << encoder << " " << decoder;
  }
}

// A network error is logged with the number of samples (the message ends with a line
// break of its own) and leaves that stream's result as it was; the other streams are decoded. The failing networks here reject an odd
// number of samples.
TEST(OfflineRecognizerMoonshineImplTest, NetworkErrorsAreCaughtPerStream) {
  OfflineRecognizerMoonshineImpl v1(V1Config("preprocess-fails-on-odd"));
  OfflineRecognizerMoonshineV2Impl v2(V2Config("encoder-fails-on-odd"));
  std::vector<float> odd = testing::ToneSequence(16000, kOneTwoThree);
  odd.push_back(0.0f);
  for (const OfflineRecognizerImpl *r : {static_cast<const OfflineRecognizerImpl *>(&v1),
                                         static_cast<const OfflineRecognizerImpl *>(&v2)}) {
    testing::Streams ss;
    ss.push_back(NewStream(*r, odd));
    ss.push_back(NewStream(*r, odd));
    testing::SetEarlierResult(ss[1].get());
    ss.push_back(NewStream(*r, kOneTwoThree));
    const std::string err = DecodeAndCaptureLog(*r, ss);
    EXPECT_THAT(err, ContainsRegex(":DecodeStream:[0-9]+ \n\nCaught exception:\n\n[^\n]*Reshape"
                                   "[^\n]*\n+Return an empty result\\. Number of audio samples: " +
                                   std::to_string(odd.size()) + "\n\n"));
    EXPECT_EQ(ss[0]->GetResult().text, "");
    EXPECT_EQ(ss[1]->GetResult().text, "earlier");
    EXPECT_EQ(ss[2]->GetResult().text, " one two three");
  }
}

// Second generation only: digital silence gives an empty result without a network run
// (the encoder here would fail on the odd number of samples); a stream without samples
// is not silent and goes to the encoder. The first generation runs the networks on
// silence.
TEST(OfflineRecognizerMoonshineImplTest, V2SkipsTheNetworksOnSilence) {
  OfflineRecognizerMoonshineV2Impl v2(V2Config("encoder-fails-on-odd"));
  testing::Streams ss;
  ss.push_back(NewStream(v2, std::vector<float>(16001, 0.0f)));
  ss.push_back(NewStream(v2, std::vector<float>(16001, 1e-6f)));
  testing::SetEarlierResult(ss[0].get());
  EXPECT_EQ(DecodeAndCaptureLog(v2, ss), "");
  EXPECT_EQ(ss[0]->GetResult().text, "");
  EXPECT_EQ(ss[1]->GetResult().text, "");

  OfflineRecognizerMoonshineV2Impl plain(V2Config("encoder"));
  testing::Streams empty;
  empty.push_back(NewStream(plain, std::vector<float>{}));
  const std::string err = DecodeAndCaptureLog(plain, empty);
  if (!err.empty()) {
    EXPECT_THAT(err, HasSubstr("Number of audio samples: 0\n"));
  }
  EXPECT_EQ(empty[0]->GetResult().text, "");

  OfflineRecognizerMoonshineImpl v1(V1Config("preprocess-fails-on-odd"));
  testing::Streams silent;
  silent.push_back(NewStream(v1, std::vector<float>(16001, 0.0f)));
  EXPECT_THAT(DecodeAndCaptureLog(v1, silent), HasSubstr("Caught exception"));
}

// An encoder output of another batch size than 1 gives no decoder result: the stream's
// result is empty.
TEST(OfflineRecognizerMoonshineImplTest, ABatchOtherThanOneGivesAnEmptyResult) {
  OfflineRecognizerMoonshineV2Impl r(V2Config("encoder-batch-2"));
  testing::Streams ss;
  ss.push_back(NewStream(r, kOneTwoThree));
  testing::SetEarlierResult(ss[0].get());
  EXPECT_THAT(DecodeAndCaptureLog(r, ss),
              ContainsRegex(":Decode:[0-9]+ Support only batch size == 1\\. Given: 2\n\n"));
  EXPECT_EQ(ss[0]->GetResult().text, "");
}

TEST(OfflineRecognizerMoonshineImplTest, OnlyGreedySearch) {
  OfflineRecognizerConfig v1 = V1Config();
  v1.decoding_method = "modified_beam_search";
  EXPECT_EXIT(OfflineRecognizerMoonshineImpl{v1}, ExitedWithCode(255),
              ContainsRegex(":Init:[0-9]+ Only greedy_search is supported at present for "
                            "moonshine\\. Given modified_beam_search\n"));
  OfflineRecognizerConfig v2 = V2Config();
  v2.decoding_method = "beam";
  EXPECT_EXIT(OfflineRecognizerMoonshineV2Impl{v2}, ExitedWithCode(255),
              HasSubstr("Only greedy_search is supported at present for moonshine. Given beam\n"));
}

}  // namespace
}  // namespace trelvo
