/*
 * Tests the Paraformer recognizer. The static Convert is checked against a small in-memory token
 * table, with no model files. A fixture loads generated models to check the feature settings the
 * constructor forces, the batched decoding of tones, a run whose scores fail the batch check, and
 * the configuration errors that exit with code 255.
 */
#include "csrc/offline-recognizer-paraformer-impl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/paraformer-test-models/";

// ids: 0 he@@, 1 llo, 2 world, 3 世, 4 界, 5 @@, 6 a@, 7 </s>, 8 你@@
SymbolTable Table() {
  // Symbols are parsed from a string stream, so no file is needed; the escaped entries begin with
  // a byte at or above 0x80 and take Convert's non-ASCII branch.
  std::istringstream is(
      "he@@ 0\nllo 1\nworld 2\n\xe4\xb8\x96 3\n\xe7\x95\x8c 4\n@@ 5\na@ 6\n</s> 7\n"
      "\xe4\xbd\xa0@@ 8\n");
  return SymbolTable(is);
}

// Builds a result with tokens but no timestamps, so Convert's timestamp branch is skipped; only
// the text is returned.
std::string Text(const std::vector<int64_t> &tokens) {
  OfflineParaformerDecoderResult src;
  src.tokens = tokens;
  return OfflineRecognizerParaformerImpl::Convert(src, Table()).text;
}

TEST(ParaformerConvertTest, JoinsPiecesAndCharacters) {
  // Traced through Convert: {0, 0, 1} gives "he" with a blank (mergeable false), a second "he"
  // without one (mergeable already true), then "llo", which closes the word: " hehello". In {5,
  // 2}, "@@" strips to an empty piece but still adds the blank and opens the word, so "world"
  // joins it.
  const std::vector<std::pair<std::vector<int64_t>, std::string>> cases = {
      {{0, 1}, " hello"},
      {{0, 1, 2}, " hello world"},
      {{0, 0, 1}, " hehello"},
      {{3, 4}, "\xe4\xb8\x96\xe7\x95\x8c"},  // CJK, CJK: no blank
      {{2, 3}, " world \xe4\xb8\x96"},       // ASCII, CJK: one blank
      {{3, 2}, "\xe4\xb8\x96 world"},        // CJK, ASCII: one blank
      {{0, 3}, " he \xe4\xb8\x96"},          // continuation closed by CJK
      {{5, 2}, " world"},                    // "@@": a blank, continuation open
      {{0, 5, 1}, " hello"},                 // "@@" inside a continuation
      {{6, 2}, " a@ world"},                 // a single "@" is ordinary
      {{8, 1}, " \xe4\xbd\xa0llo"},          // a CJK piece opens a word
      {{}, ""},
  };
  for (const auto &[tokens, text] : cases) EXPECT_EQ(Text(tokens), text);
}

TEST(ParaformerConvertTest, TokensAndTimestampsAsDecoded) {
  OfflineParaformerDecoderResult src;
  src.tokens = {0, 1, 3};
  src.timestamps = {0.1f, 0.2f, 0.5f};
  // Token strings keep their "@@"; only the text strips it, and timestamps are copied one per kept
  // token.
  const OfflineRecognitionResult r = OfflineRecognizerParaformerImpl::Convert(src, Table());
  EXPECT_THAT(r.tokens, ElementsAre("he@@", "llo", "\xe4\xb8\x96"));
  EXPECT_THAT(r.timestamps, ElementsAre(0.1f, 0.2f, 0.5f));
}

TEST(ParaformerConvertTest, IdsMissingFromTheTableAreSkippedWithTheirTimestamps) {
  OfflineParaformerDecoderResult src;
  src.tokens = {0, 42, 1};
  src.timestamps = {0.1f, 0.2f, 0.3f};
  ::testing::internal::CaptureStderr();
  // Id 42 fails LookupToken before anything is pushed, so its timestamp 0.2 is dropped too;
  // indexing timestamps by i keeps 0.3 with "llo".
  const OfflineRecognitionResult r = OfflineRecognizerParaformerImpl::Convert(src, Table());
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("Token id 42 is not in tokens.txt. Skip it"));
  EXPECT_EQ(r.text, " hello");
  EXPECT_THAT(r.timestamps, ElementsAre(0.1f, 0.3f));
}

// Each test builds its own recognizer from a generated model; dir_ holds the files a test writes,
// such as a token table.
class ParaformerRecognizerTest : public ::testing::Test {
 protected:
  static OfflineRecognizerConfig Config(const std::string &model,
                                        const std::string &tokens = kModels + "tokens.txt") {
    OfflineRecognizerConfig config;
    config.model_config.num_threads = 1;
    config.model_config.paraformer.model = kModels + model + ".onnx";
    config.model_config.tokens = tokens;
    return config;
  }

  testing::TempDir dir_;
};

TEST_F(ParaformerRecognizerTest, StreamsGetTheModelsFeatures) {
  const OfflineRecognizerParaformerImpl r(Config("paraformer"));
  // GetConfig returns the copy the constructor changed, so the forced sample scaling, window,
  // high_freq and snip_edges show up here whatever the caller set.
  const FeatureExtractorConfig f = r.GetConfig().feat_config;
  EXPECT_FALSE(f.normalize_samples);
  EXPECT_EQ(f.window_type, "hamming");
  EXPECT_EQ(f.high_freq, 0);
  EXPECT_TRUE(f.snip_edges);
  EXPECT_EQ(f.feature_dim, 80);
}

TEST_F(ParaformerRecognizerTest, DecodesABatchOfTones) {
  const OfflineRecognizerParaformerImpl r(Config("paraformer"));
  // Tone starts: silence for 0.3 s, 1000 Hz from 0.3 s, silence for 0.2 s, then 2000 Hz from 0.3 +
  // 0.3 + 0.2 = 0.8 s. These match the expected timestamps within 0.07 s.
  const testing::Tones kTones = {{0, 0.3f}, {1000, 0.3f}, {0, 0.2f}, {2000, 0.3f}, {0, 0.3f}};
  const std::vector<float> samples = testing::ToneSequence(16000, kTones);
  // Half a second of digital silence must come back with no text and no timestamps.
  const std::vector<float> silence(8000, 0.0f);
  auto a = r.CreateStream();
  auto b = r.CreateStream();
  a->AcceptWaveform(16000, samples.data(), static_cast<int32_t>(samples.size()));
  b->AcceptWaveform(16000, silence.data(), static_cast<int32_t>(silence.size()));
  OfflineStream *ss[] = {a.get(), b.get()};
  r.DecodeStreams(ss, 2);
  EXPECT_EQ(a->GetResult().text, " hello");
  EXPECT_THAT(a->GetResult().tokens, ElementsAre("he@@", "llo"));
  ASSERT_EQ(a->GetResult().timestamps.size(), 2u);
  EXPECT_NEAR(a->GetResult().timestamps[0], 0.3f, 0.07f);
  EXPECT_NEAR(a->GetResult().timestamps[1], 0.8f, 0.07f);
  EXPECT_EQ(b->GetResult().text, "");
  EXPECT_THAT(b->GetResult().timestamps, IsEmpty());
}

// A run whose outputs cannot be decoded leaves every stream's result as it was.
TEST_F(ParaformerRecognizerTest, FailedRunsGiveNoResult) {
  // Both streams have the same length. This model's scores have batch 1 ([1, 8, 6]) against a run
  // of 2, so CheckBatchScores throws inside DecodeBatch's try, and DecodeBatch returns before any
  // SetResult.
  const OfflineRecognizerParaformerImpl r(Config("paraformer-first-utterance"));
  const std::vector<float> samples = testing::Sine(16000, 1000, 0.5f);
  std::vector<std::unique_ptr<OfflineStream>> streams;
  std::vector<OfflineStream *> ss;
  for (int i = 0; i < 2; ++i) {
    streams.push_back(r.CreateStream());
    streams.back()->AcceptWaveform(16000, samples.data(), static_cast<int32_t>(samples.size()));
    OfflineRecognitionResult old;
    old.text = "old";
    streams.back()->SetResult(old);
    ss.push_back(streams.back().get());
  }
  ::testing::internal::CaptureStderr();
  r.DecodeStreams(ss.data(), 2);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("DecodeStreams"));
  EXPECT_THAT(err, HasSubstr("\n\nCaught exception:\n\nThe model gives output 0 of element type 1 "
                             "and shape [1, 8, 6]; expected float scores [2, T, V]\n\nReturn an "
                             "empty result"));
  for (const auto *s : ss) EXPECT_EQ(s->GetResult().text, "old");
}

TEST_F(ParaformerRecognizerTest, ConfigurationErrorsAreFatal) {
  const std::string no_eos = dir_.File("tokens.txt");
  // A table without </s>: the greedy decoder needs its id, so the constructor stops before
  // building it.
  testing::WriteTextFile(no_eos, "<blank> 0\n<s> 1\nhe@@ 3\n");
  OfflineRecognizerConfig beam = Config("paraformer");
  beam.decoding_method = "modified_beam_search";
  // Each case fails a different constructor check: the decoding method, the missing </s>, then
  // neg_mean and inv_stddev of different lengths.
  const std::vector<std::pair<OfflineRecognizerConfig, std::string>> cases = {
      {beam, "Only greedy_search is supported at present. Given modified_beam_search"},
      {Config("paraformer", no_eos),
       "tokens.txt' has no symbol </s>: a Paraformer model ends every utterance with it"},
      {Config("paraformer-short-inv-stddev"),
       "The Paraformer model's neg_mean has 560 values and its inv_stddev 559"},
  };
  for (const auto &[config, message] : cases) {
    EXPECT_EXIT(OfflineRecognizerParaformerImpl{config}, ExitedWithCode(255), message);
  }
  // The using-declaration keeps the base class's hotword overload of CreateStream reachable, and
  // calling it exits.
  EXPECT_EXIT(OfflineRecognizerParaformerImpl(Config("paraformer")).CreateStream("hi"),
              ExitedWithCode(255), "Only transducer models support contextual biasing.");
}

}  // namespace
}  // namespace trelvo
