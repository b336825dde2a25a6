/*
 * Exercises the recognizer against small generated models that turn known tones into known words,
 * so each expected transcript follows from the prompt alone. Config builds a configuration, and
 * Create builds the recognizer and calls Init as the factory does. NewStream feeds samples and
 * per-stream options, and DecodeAndCaptureLog decodes and returns what was logged. The checks
 * cover the prompt symbols, the feature settings Init imposes, Init's fatal refusals, how options
 * pick the prompt, token conversion, per-stream failures that leave other streams alone, the
 * silence shortcut and SetConfig.
 */
#include "csrc/offline-recognizer-cohere-transcribe-impl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/recognizer-streams.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

using testing::DecodeAndCaptureLog;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testing::NewStream;
using testing::SetEarlierResult;
using testing::Tones;

// Model and token files are named relative to this folder, and the trailing slash lets Config
// append file names directly.
const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/cohere-transcribe-test-models/";

// The generated models turn 1000, 2000 and 3000 Hz into the first, second and third word
// of the prompt's language (digits with <|itn|>), then "." with <|pnc|>.
using testing::kOneTwoThree;                         // 190 frames
// One frame more than kOneTwoThree, so the frame count is odd: the encoder-fails-on-odd-frames
// model throws on it, while the 190-frame input still decodes.
const Tones &kOddFrames = testing::kOneTwoThreeOdd;  // 191 frames

// The defaults are English, punctuation on, normalisation off and one thread. The tokens and
// encoder arguments swap in the broken variants that the failure tests need.
OfflineRecognizerConfig Config(const std::string &language = "en",
                               const std::string &tokens = "tokens.txt",
                               const std::string &encoder = "encoder") {
  OfflineRecognizerConfig c;
  c.model_config.num_threads = 1;
  c.model_config.tokens = kModels + tokens;
  c.model_config.cohere_transcribe.encoder = kModels + encoder + ".onnx";
  c.model_config.cohere_transcribe.decoder = kModels + "decoder.onnx";
  c.model_config.cohere_transcribe.language = language;
  c.model_config.cohere_transcribe.use_punct = true;
  c.model_config.cohere_transcribe.use_itn = false;
  return c;
}

// Init must follow construction, because it creates the greedy decoder and sets the feature
// settings that streams made afterwards are created with.
std::unique_ptr<OfflineRecognizerCohereTranscribeImpl> Create(const OfflineRecognizerConfig &c) {
  auto r = std::make_unique<OfflineRecognizerCohereTranscribeImpl>(c);
  r->Init();
  return r;
}

// The language token fills both the source and the target position. The first switch picks <|pnc|>
// or <|nopnc|>, and the second picks <|itn|> or <|noitn|>.
TEST(CohereTranscribePromptTest, NineSymbols) {
  EXPECT_THAT(
      CohereTranscribePrompt("de", true, false),
      ElementsAre("<|startofcontext|>", "<|startoftranscript|>", "<|emo:undefined|>", "<|de|>",
                  "<|de|>", "<|pnc|>", "<|noitn|>", "<|notimestamp|>", "<|nodiarize|>"));
  EXPECT_THAT(
      CohereTranscribePrompt("ja", false, true),
      ElementsAre("<|startofcontext|>", "<|startoftranscript|>", "<|emo:undefined|>", "<|ja|>",
                  "<|ja|>", "<|nopnc|>", "<|itn|>", "<|notimestamp|>", "<|nodiarize|>"));
}

// The requested 80 features become 128 and the other model settings are overwritten, while a
// setting the model does not fix, such as dither, passes through.
TEST(OfflineRecognizerCohereTranscribeImplTest, InitSetsTheModelsFeatures) {
  OfflineRecognizerConfig c = Config();
  c.feat_config.dither = 0.5f;
  c.feat_config.feature_dim = 80;
  const FeatureExtractorConfig f = Create(c)->GetConfig().feat_config;
  EXPECT_EQ(f.feature_dim, 128);
  EXPECT_EQ(f.normalize_type, "per_feature");
  EXPECT_EQ(f.low_freq, 0.0f);
  EXPECT_FALSE(f.remove_dc_offset);
  EXPECT_EQ(f.window_type, "hann");
  EXPECT_TRUE(f.is_librosa);
  EXPECT_EQ(f.dither, 0.5f);  // the rest as configured
}

// Each refusal ends the process with code 255. The table without <|nopnc|> is refused although
// Config turns punctuation on, so the check does not depend on the configured switch.
TEST(OfflineRecognizerCohereTranscribeImplTest, InitRefusesWhatItCannotDecodeWith) {
  OfflineRecognizerConfig beam = Config();
  beam.decoding_method = "modified_beam_search";
  EXPECT_EXIT(Create(beam), ExitedWithCode(255),
              HasSubstr("Only greedy_search is supported at present for Cohere Transcribe. Given "
                        "modified_beam_search\n"));
  EXPECT_EXIT(Create(Config("en", "tokens-no-eos.txt")), ExitedWithCode(255),
              HasSubstr("tokens-no-eos.txt' has no symbol '<|endoftext|>'\n"));
  EXPECT_EXIT(Create(Config("en", "tokens-no-nopnc.txt")), ExitedWithCode(255),
              HasSubstr("tokens-no-nopnc.txt' has no symbol '<|nopnc|>'\n"));
}

// Configured language and switches, and per-stream options over them.
TEST(OfflineRecognizerCohereTranscribeImplTest, PerStreamOptionsChooseThePrompt) {
  struct Case {
    std::string config_language;
    bool config_punct;
    std::map<std::string, std::string> options;
    std::string text;
  };
  // Options beat configuration: the language option replaces the configured language unless it is
  // empty, a use_punct that is not an integer keeps the configured switch, and any nonzero integer
  // such as 2 turns a switch on, which here gives digits.
  const std::vector<Case> cases = {
      {"en", true, {}, " one two three."},
      {"en", true, {{"language", "de"}}, " eins zwei drei."},
      {"", true, {{"language", "fr"}}, " un deux trois."},
      {"de", true, {{"language", ""}}, " eins zwei drei."},  // an empty option does not count
      {"en", true, {{"use_punct", "0"}}, " one two three"},
      {"en", true, {{"use_punct", "abc"}}, " one two three."},  // not an integer: configured
      {"en", false, {{"use_punct", "1"}}, " one two three."},
      {"en", false, {}, " one two three"},
      {"en", true, {{"use_itn", "2"}}, " 1 2 3."},
  };
  for (const Case &c : cases) {
    OfflineRecognizerConfig config = Config(c.config_language);
    config.model_config.cohere_transcribe.use_punct = c.config_punct;
    // A fresh recognizer is built for each case, since the configured language and punctuation
    // differ.
    const auto r = Create(config);
    auto s = NewStream(*r, kOneTwoThree, 16000, c.options);
    DecodeAndCaptureLog(*r, {s.get()});
    EXPECT_EQ(s->GetResult().text, c.text) << c.config_language << " " << c.options.size();
  }
}

TEST(OfflineRecognizerCohereTranscribeImplTest, TokensAreTheSymbolsOfTheTable) {
  const auto r = Create(Config());
  auto s = NewStream(*r, kOneTwoThree);
  DecodeAndCaptureLog(*r, {s.get()});
  // Tokens are the table's symbols with their leading space, and this recognizer gives no
  // timestamps and no language.
  EXPECT_THAT(s->GetResult().tokens, ElementsAre(" one", " two", " three", "."));
  EXPECT_TRUE(s->GetResult().timestamps.empty());
  EXPECT_EQ(s->GetResult().lang, "");

  // Ids the table lacks are left out.
  const auto r2 = Create(Config("en", "tokens-no-two.txt"));
  // A table lacking the id of "two" drops that token from both the text and the token list, and no
  // error is raised.
  auto s2 = NewStream(*r2, kOneTwoThree);
  DecodeAndCaptureLog(*r2, {s2.get()});
  EXPECT_EQ(s2->GetResult().text, " one three.");
  EXPECT_THAT(s2->GetResult().tokens, ElementsAre(" one", " three", "."));
}

// A stream without a usable language is logged and keeps its result; the others are
// decoded.
TEST(OfflineRecognizerCohereTranscribeImplTest, StreamsWithoutAUsableLanguageAreLeftAlone) {
  struct Case {
    std::string config_language, tokens, option, message;
  };
  // The failures are: no language anywhere, a code that differs only in case, a code not in the
  // list, and a supported code whose symbol the table lacks. Messages are regular expressions, so
  // dots and bars are escaped.
  const std::vector<Case> cases = {
      {"", "tokens.txt", "",
       ":DecodeStream:[0-9]+ Please specify a language for Cohere Transcribe\n"},
      {"en", "tokens.txt", "EN",
       ":DecodeStream:[0-9]+ Invalid language: 'EN'\\. Supported values: ar, de, el, en, es, fr, "
       "it, ja, ko, nl, pl, pt, vi, zh\n"},
      {"en", "tokens.txt", "english", "Invalid language: 'english'\\. Supported values: "},
      {"en", "tokens-no-de.txt", "de",
       ":DecodeStream:[0-9]+ The token table has no symbol '<\\|de\\|>' for language 'de'\n"},
  };
  for (const Case &c : cases) {
    const auto r = Create(Config(c.config_language, c.tokens));
    auto bad = NewStream(*r, kOneTwoThree, 16000, {{"language", c.option}});
    // Marks the bad stream so the test can see that its result stays untouched. The good stream
    // comes after it to show that the loop goes on.
    SetEarlierResult(bad.get());
    auto good = NewStream(*r, kOneTwoThree, 16000, {{"language", "fr"}});
    EXPECT_THAT(DecodeAndCaptureLog(*r, {bad.get(), good.get()}),
                ::testing::ContainsRegex(c.message))
        << c.option;
    EXPECT_EQ(bad->GetResult().text, "earlier") << c.option;
    EXPECT_EQ(good->GetResult().text, " un deux trois.") << c.option;
  }
}

// Input whose normalised features stay within [-1, 1] (silence, or no frame at all) gives
// an empty result without a network run: the encoder used here would fail on the odd
// number of frames of the silent stream.
TEST(OfflineRecognizerCohereTranscribeImplTest, SilenceSkipsTheNetworks) {
  // This encoder would throw on either input if it ran, so an empty log and cleared results show
  // that the networks were skipped. SetEarlierResult shows that the results are overwritten with
  // an empty one rather than left as they were.
  const auto r = Create(Config("en", "tokens.txt", "encoder-fails-on-odd-frames"));
  auto silence = NewStream(*r, std::vector<float>(16160, 0.0f));                   // 101 frames
  auto too_short = NewStream(*r, testing::ToneSequence(16000, {{1000, 0.003f}}));  // no frame
  SetEarlierResult(silence.get());
  SetEarlierResult(too_short.get());
  EXPECT_EQ(DecodeAndCaptureLog(*r, {silence.get(), too_short.get()}), "");
  EXPECT_EQ(silence->GetResult().text, "");
  EXPECT_EQ(too_short->GetResult().text, "");
}

// A network error is logged with the number of frames and leaves that stream's result as
// it was; the next stream is decoded.
TEST(OfflineRecognizerCohereTranscribeImplTest, NetworkErrorsAreCaughtPerStream) {
  const auto r = Create(Config("en", "tokens.txt", "encoder-fails-on-odd-frames"));
  // fresh has never had a result, so its empty text is the untouched default; earlier shows that
  // an existing result survives the failure.
  auto fresh = NewStream(*r, kOddFrames);
  auto earlier = NewStream(*r, kOddFrames);
  SetEarlierResult(earlier.get());
  auto good = NewStream(*r, kOneTwoThree);
  const std::string err = DecodeAndCaptureLog(*r, {fresh.get(), earlier.get(), good.get()});
  EXPECT_THAT(err, ::testing::ContainsRegex(
                       ":DecodeStream:[0-9]+ \n\nCaught exception:\n\n[^\n]*Reshape[^\n]*\n+"
                       "Return an empty result\\. Number of input frames: 191\\.\n"));
  EXPECT_EQ(fresh->GetResult().text, "");
  EXPECT_EQ(earlier->GetResult().text, "earlier");
  EXPECT_EQ(good->GetResult().text, " one two three.");
}

// The base's SetConfig does not reach the recognizer's own copy.
TEST(OfflineRecognizerCohereTranscribeImplTest, SetConfigLeavesTheDecodingSettings) {
  const auto r = Create(Config("en"));
  // Only the base's SetConfig runs here, so the recognizer keeps decoding with its own copy, which
  // is still English.
  r->SetConfig(Config("de"));
  EXPECT_EQ(r->GetConfig().model_config.cohere_transcribe.language, "en");
  auto s = NewStream(*r, kOneTwoThree);
  DecodeAndCaptureLog(*r, {s.get()});
  EXPECT_EQ(s->GetResult().text, " one two three.");
}

}  // namespace
}  // namespace trelvo
