/*
 * Tests the Canary recognizer's free helpers and then whole recognizers over generated test
 * models. The helpers are the language token shape, language fallback, the step limit and the
 * choice of the first token. The recognizer tests cover the feature settings PostInit forces and
 * the languages taken from config and per-stream options. They also cover which fields SetConfig
 * takes, the tokens in the result, and how a failure in one stream is kept from the next. Each
 * recognizer is built by Create, which runs PostInit before any decoding.
 */
#include "csrc/offline-recognizer-canary-impl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "testing/recognizer-streams.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::ContainsRegex;
using testing::DecodeAndCaptureLog;
using ::testing::ElementsAre;
using testing::NewStream;
using testing::SetEarlierResult;
using testing::Tones;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/canary-test-models/";

// The generated models turn 1000, 2000 and 3000 Hz into the first, second and third word
// of the output language (the target, or the source for a pair the model does not
// translate), then "." with <|pnc|>.
using testing::kOneTwoThree;

// Each argument that is not a language picks a file in the test model directory, so a test can
// swap in a table or decoder made to fail.
OfflineRecognizerConfig Config(const std::string &src = "", const std::string &tgt = "",
                               bool use_pnc = true, const std::string &tokens = "tokens.txt",
                               const std::string &decoder = "decoder") {
  OfflineRecognizerConfig c;
  c.model_config.num_threads = 1;
  c.model_config.tokens = kModels + tokens;
  c.model_config.canary.encoder = kModels + "encoder.onnx";
  c.model_config.canary.decoder = kModels + decoder + ".onnx";
  c.model_config.canary.src_lang = src;
  c.model_config.canary.tgt_lang = tgt;
  c.model_config.canary.use_pnc = use_pnc;
  return c;
}

// PostInit must run before use, because it sets the features and resolves the configured languages
// that decoding reads.
std::unique_ptr<OfflineRecognizerCanaryImpl> Create(const OfflineRecognizerConfig &c) {
  auto r = std::make_unique<OfflineRecognizerCanaryImpl>(c);
  r->PostInit();
  return r;
}

// The text of one stream of `tones`, decoded alone.
std::string Text(const OfflineRecognizerImpl &r, const Tones &tones,
                 const std::map<std::string, std::string> &options = {}) {
  auto s = NewStream(r, tones, 16000, options);
  DecodeAndCaptureLog(r, {s.get()});
  return s->GetResult().text;
}

// A language token is exactly six bytes: "<|", two lowercase ASCII letters, then "|>". Upper case,
// digits, three letters and extra bytes are all rejected.
TEST(CanaryLangTokenTest, SixBytesWithTwoLowerCaseLetters) {
  for (const char *symbol : {"<|en|>", "<|zz|>"}) EXPECT_TRUE(IsCanaryLangToken(symbol)) << symbol;
  for (const char *symbol : {"<|EN|>", "<|En|>", "<|e1|>", "<|eng|>", "<|e|>", "<|nopnc|>", "<|en|",
                             "[|en|]", "<|en|>x", "en", ""}) {
    EXPECT_FALSE(IsCanaryLangToken(symbol)) << symbol;
  }
}

// The cases show the order of choice. A known code wins. Otherwise "en" is used if present, else
// the language with the smallest id, which is "fr" at 20 in de_fr. An empty code falls back
// without a warning, and a map with no languages gives -1.
TEST(ResolveCanaryLangTest, FallsBackToEnglishOrTheSmallestId) {
  const std::unordered_map<std::string, int32_t> four = {
      {"en", 11}, {"de", 12}, {"es", 13}, {"fr", 14}};
  const std::unordered_map<std::string, int32_t> de_fr = {{"de", 30}, {"fr", 20}};
  struct Case {
    const std::unordered_map<std::string, int32_t> &map;
    std::string code;
    const char *role;
    int32_t id;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {four, "", "src", 11, ""},
      {four, "de", "src", 12, ""},
      {four, "xx", "src", 11,
       ":ResolveCanaryLang:[0-9]+ Canary src_lang 'xx' is not offered by this model; falling "
       "back to 'en'\n"},
      {four, "DE", "tgt", 11, "Canary tgt_lang 'DE' is not offered by this model"},
      {de_fr, "", "tgt", 20, ""},
      {de_fr, "en", "tgt", 20,
       "Canary tgt_lang 'en' is not offered by this model; falling back to 'fr'\n"},
  };
  for (const Case &c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ResolveCanaryLang(c.map, c.code, c.role), c.id) << c.code;
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.warning.empty()) {
      EXPECT_EQ(err, "") << c.code;
    } else {
      EXPECT_THAT(err, ContainsRegex(c.warning)) << c.code;
    }
  }
  EXPECT_EQ(ResolveCanaryLang({}, "", "src"), -1);
}

// The limit is 1 plus the truncated 0.3 × frames, so 4 frames give 2 and 192 give 58. 410 gives
// 123, not 124: the double product of 410 / -100 and 30 lies just short of -123 and truncates to
// -122.
TEST(CanaryMaxStepsTest, ThirtyPerHundredFramesPlusOne) {
  const std::vector<std::pair<int64_t, int64_t>> cases = {
      {0, 1}, {3, 1}, {4, 2}, {100, 31}, {192, 58}, {410, 123}, {1000, 301}};
  for (const auto &[frames, steps] : cases) EXPECT_EQ(CanaryMaxSteps(frames), steps) << frames;
}

// The end token is replaced only when it is the best score and the audio has signal. The log line
// appears only then.
TEST(SelectCanaryFirstTokenTest, EndOfTextOnlyWithoutSignal) {
  struct Case {
    std::vector<float> scores;
    int32_t eos;
    bool signal;
    int32_t token;
    bool logged;
  };
  const std::vector<Case> cases = {
      {{0, 3, 1, 1}, 1, false, 1, false},
      {{0, 3, 1, 1}, 1, true, 2, true},  // the lowest of the equal best others
      {{3, 1, 2}, 0, true, 2, true},
      {{2, 2, 0}, 1, true, 0, false},  // the lowest of the equal best is not the end
      {{5, 3, 4}, 1, true, 0, false},
  };
  const std::string message =
      "The first generated token is <|endoftext|> for audio that contains signal. Using the "
      "best non-eos token instead, otherwise the transcript would be empty (see issue #3919)\n";
  for (const Case &c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(SelectCanaryFirstToken(c.scores.data(), static_cast<int32_t>(c.scores.size()), c.eos,
                                     c.signal),
              c.token)
        << c.scores[0] << " " << c.signal;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find(message) != std::string::npos, c.logged) << err;
  }
}

// PostInit overrides dimension, normalization, dither, DC removal, low frequency, window and the
// librosa switch. It keeps high_freq and frame_shift_ms as configured.
TEST(OfflineRecognizerCanaryImplTest, PostInitSetsTheModelsFeatures) {
  OfflineRecognizerConfig c = Config();
  c.feat_config.dither = 0.5f;
  c.feat_config.low_freq = 20;
  c.feat_config.high_freq = -300;
  c.feat_config.frame_shift_ms = 12;
  const FeatureExtractorConfig f = Create(c)->GetConfig().feat_config;
  EXPECT_EQ(f.feature_dim, 128);  // feat_dim
  EXPECT_EQ(f.normalize_type, "per_feature");
  EXPECT_EQ(f.dither, 0.0f);
  EXPECT_FALSE(f.remove_dc_offset);
  EXPECT_EQ(f.low_freq, 0.0f);
  EXPECT_EQ(f.window_type, "hann");
  EXPECT_TRUE(f.is_librosa);
  EXPECT_EQ(f.high_freq, -300.0f);  // the rest as configured
  EXPECT_EQ(f.frame_shift_ms, 12.0f);
}

// Configured languages and switch, and per-stream options over them.
TEST(OfflineRecognizerCanaryImplTest, PromptFollowsConfigAndStreamOptions) {
  struct Case {
    std::string src, tgt;
    bool use_pnc;
    std::map<std::string, std::string> options;
    std::string text;
  };
  // An empty code gives English through the fallback. A use_pnc of false drops the final ".". A
  // stream option replaces the configured code for that stream only.
  const std::vector<Case> cases = {
      {"", "", true, {}, " one two three."},
      {"de", "de", true, {}, " eins zwei drei."},
      {"de", "en", true, {}, " one two three."},
      {"en", "fr", false, {}, " un deux trois"},
      {"de", "fr", true, {}, " eins zwei drei."},  // a pair the model does not translate
      {"es", "es", true, {{"tgt_lang", "en"}}, " one two three."},
      {"", "", true, {{"src_lang", "de"}, {"tgt_lang", "de"}}, " eins zwei drei."},
      // Present but empty: English, not the configured language.
      {"de", "de", true, {{"src_lang", ""}, {"tgt_lang", ""}}, " one two three."},
  };
  for (const Case &c : cases) {
    const auto r = Create(Config(c.src, c.tgt, c.use_pnc));
    EXPECT_EQ(Text(*r, kOneTwoThree, c.options), c.text)
        << c.src << " " << c.tgt << " " << c.options.size();
  }
}

// A stream's unknown code is warned about at every decode of that stream.
TEST(OfflineRecognizerCanaryImplTest, UnknownStreamLanguageWarnsAtEveryDecode) {
  // The same stream is decoded twice in one call. Languages are resolved on every decode and never
  // stored on the stream, so the warning must appear twice.
  const auto r = Create(Config("de", "de"));
  auto s = NewStream(*r, kOneTwoThree, 16000, {{"tgt_lang", "xx"}});
  const std::string err = DecodeAndCaptureLog(*r, {s.get(), s.get()});
  const std::string warning =
      "Canary tgt_lang 'xx' is not offered by this model; falling back to 'en'\n";
  const size_t first = err.find(warning);
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_NE(err.find(warning, first + 1), std::string::npos) << err;
  EXPECT_EQ(s->GetResult().text, " one two three.");  // de into en
}

// SetConfig takes the languages and the punctuation switch, nothing else.
TEST(OfflineRecognizerCanaryImplTest, SetConfigTakesTheLanguagesAndPunctuation) {
  // The second config differs in tokens, thread count and feature dimension too. Only the two
  // languages and the punctuation switch may be taken. The French text without "." shows they took
  // effect.
  const auto r = Create(Config());
  OfflineRecognizerConfig other = Config("fr", "fr", false, "tokens-count.txt");
  other.feat_config.feature_dim = 80;
  other.model_config.num_threads = 3;
  r->SetConfig(other);
  const OfflineRecognizerConfig c = r->GetConfig();
  EXPECT_EQ(c.model_config.canary.src_lang, "fr");
  EXPECT_EQ(c.model_config.canary.tgt_lang, "fr");
  EXPECT_FALSE(c.model_config.canary.use_pnc);
  EXPECT_EQ(c.model_config.tokens, kModels + "tokens.txt");
  EXPECT_EQ(c.model_config.num_threads, 1);
  EXPECT_EQ(c.feat_config.feature_dim, 128);
  EXPECT_EQ(Text(*r, kOneTwoThree), " un deux trois");
}

TEST(OfflineRecognizerCanaryImplTest, TokensAreTheSymbolsOfTheTable) {
  const auto r = Create(Config());
  auto s = NewStream(*r, kOneTwoThree);
  DecodeAndCaptureLog(*r, {s.get()});
  EXPECT_THAT(s->GetResult().tokens, ElementsAre(" one", " two", " three", "."));
  // The recognizer produces no timestamps.
  EXPECT_TRUE(s->GetResult().timestamps.empty());

  // Ids the table lacks are left out.
  EXPECT_EQ(Text(*Create(Config("", "", true, "tokens-no-two.txt")), kOneTwoThree), " one three.");
}

// A failed run is logged with the number of frames and empties that stream's result; the
// next stream is decoded. The stream's languages are resolved only once the encoder has
// run: a stream that fails there warns about none.
TEST(OfflineRecognizerCanaryImplTest, FailuresAreCaughtPerStream) {
  // Empty audio has 0 frames and fails in the encoder, before any language is resolved, so the
  // 'xx' warning must not appear. The short-scores decoder fails after the encoder, so it does
  // warn. In both cases the message gives the stream's feature frames, 0 or 190.
  struct Case {
    std::string decoder;
    Tones tones;
    std::string message;
    bool after_encoder;
  };
  const std::vector<Case> cases = {
      {"decoder",
       {},
       "Gather[^\n]*\n+Return an empty result\\. Number of input frames: 0\\.\n",
       false},
      {"decoder-few-scores", kOneTwoThree,
       "The Canary decoder gives 23 scores; expected at least 29 \\(vocab_size\\)\n+"
       "Return an empty result\\. Number of input frames: 190\\.\n",
       true},
  };
  for (const Case &c : cases) {
    const auto r = Create(Config("", "", true, "tokens.txt", c.decoder));
    auto bad = NewStream(*r, c.tones, 16000, {{"src_lang", "xx"}});
    // An earlier result is set first, so the empty text checked below shows that the failure
    // replaced the stream's result.
    SetEarlierResult(bad.get());
    auto next = NewStream(*r, {{0, 0.2f}, {2000, 0.3f}, {0, 0.2f}});
    const std::string err = DecodeAndCaptureLog(*r, {bad.get(), next.get()});
    EXPECT_THAT(err, ContainsRegex(":DecodeStream:[0-9]+ \n\nCaught exception:\n\n")) << c.decoder;
    EXPECT_THAT(err, ContainsRegex(c.message)) << c.decoder;
    EXPECT_EQ(err.find("src_lang 'xx' is not offered") != std::string::npos, c.after_encoder)
        << err;
    EXPECT_EQ(bad->GetResult().text, "") << c.decoder;
    // The second stream has one 2000 Hz tone and decodes to " two." with the normal decoder. The
    // short-scores decoder fails on that stream too, leaving it empty.
    EXPECT_EQ(next->GetResult().text, c.decoder == "decoder" ? " two." : "") << c.decoder;
  }
}

}  // namespace
}  // namespace trelvo
