/*
 * Tests the Whisper recognizer and its helpers against generated models in
 * testing::kWhisperModels. The helper tests cover the encoder frame count with tail padding, the
 * trimming of language probabilities and the parsing of language candidates. Full decodes exercise
 * per-stream options, SetConfig, the 2950-frame limit, per-stream failure, segment conversion and
 * token timestamps. Most decoding tests create a stream with NewStream, decode it with
 * DecodeAndCaptureLog, and compare both the result and the captured log. The generated models turn
 * kOneTwoThree into " one two three", or into " eins zwei drei" when German is requested.
 */
#include "csrc/offline-recognizer-whisper-impl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "csrc/offline-whisper-language-candidates.h"
#include "csrc/offline-whisper-test-utils.h"
#include "testing/recognizer-streams.h"

namespace trelvo {
namespace {

using ::testing::AllOf;
using testing::DecodeAndCaptureLog;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testing::kOneTwoThree;
using testing::NewStream;
using ::testing::Not;
using testing::Tones;

// Ids of the generated models: the first timestamp; languages.
constexpr int32_t kTb = 31, kEn = 22, kDe = 23;
using testing::kOneTwoThreeOdd;  // one frame more

// The defaults give the multilingual model; the names select other encoder, decoder or token-table
// variants from the same directory.
OfflineRecognizerConfig Config(const std::string &encoder = "encoder",
                               const std::string &decoder = "decoder",
                               const std::string &tokens = "tokens.txt") {
  OfflineRecognizerConfig c;
  c.model_config.num_threads = 1;
  c.model_config.tokens = testing::kWhisperModels + tokens;
  c.model_config.whisper.encoder = testing::kWhisperModels + encoder + ".onnx";
  c.model_config.whisper.decoder = testing::kWhisperModels + decoder + ".onnx";
  return c;
}

TEST(WhisperEncoderFramesTest, AudioThenTailPaddingUpTo3000) {
  const int32_t max = std::numeric_limits<int32_t>::max();
  struct Case {
    int32_t frames, tail_paddings, total;
  };
  // Worked cases: 500 frames with the default 1000 padding (any non-positive value) give 1500, and
  // 2500 + 1000 is cut to 3000. A configured 50 gives 550, no audio still gets 1000 frames, and
  // 2950 + INT32_MAX does not overflow but is capped at 3000.
  for (const Case &c : std::vector<Case>{{500, -1, 1500},
                                         {500, 0, 1500},
                                         {2500, -1, 3000},
                                         {500, 50, 550},
                                         {0, -1, 1000},
                                         {2950, max, 3000}}) {
    EXPECT_EQ(WhisperEncoderFrames(c.frames, c.tail_paddings), c.total)
        << c.frames << " " << c.tail_paddings;
  }
}

TEST(KeepTopLangProbsTest, KeepsTheMostProbable) {
  const std::vector<LangProb> probs = {{"en", 0.1f}, {"de", 0.4f}, {"fr", 0.2f}, {"zh", 0.3f}};
  const auto keep = [&](int32_t k) {
    std::vector<LangProb> p = probs;
    KeepTopLangProbs(k, &p);
    std::vector<std::string> langs;
    for (const LangProb &x : p) langs.push_back(x.lang);
    return langs;
  };
  // k of 0 empties the list, a negative k keeps every entry by descending probability, and a k
  // above the size also keeps them all.
  EXPECT_THAT(keep(0), ElementsAre());
  EXPECT_THAT(keep(-1), ElementsAre("de", "zh", "fr", "en"));
  EXPECT_THAT(keep(3), ElementsAre("de", "zh", "fr"));
  EXPECT_THAT(keep(10), ElementsAre("de", "zh", "fr", "en"));
}

TEST(ResolveWhisperLanguageCandidatesTest, CodesOfTheModel) {
  const std::unordered_map<std::string, int32_t> lang2id = {{"en", kEn}, {"de", kDe}};
  struct Case {
    std::string text, language;
    bool multilingual;
    std::vector<int32_t> ids;
    std::string message;  // empty: accepted
  };
  // Codes are comma-separated and trimmed of spaces, and the ids keep the written order;
  // duplicates, empty items, unknown codes, a fixed language and an English-only model are each
  // refused with their own message.
  const std::vector<Case> cases = {
      {"de, en", "", true, {kDe, kEn}, ""},
      {" en ", "", true, {kEn}, ""},
      {"en,en", "", true, {}, "Duplicate language_candidates code: 'en'"},
      {"en,", "", true, {}, "language_candidates contains an empty language code"},
      {"", "", true, {}, "language_candidates contains an empty language code"},
      {"en,xx", "", true, {}, "Unknown language_candidates code in Whisper model metadata: 'xx'"},
      {"en",
       "de",
       true,
       {},
       "language_candidates requires automatic language detection; the configured language "
       "is 'de'"},
      {"en", "", false, {}, "language_candidates requires a multilingual Whisper model"},
  };
  for (const Case &c : cases) {
    // Starts non-empty so that a success shows the ids are replaced, not appended to.
    std::vector<int32_t> ids = {99};
    ::testing::internal::CaptureStderr();
    const bool ok =
        ResolveWhisperLanguageCandidates(c.text, c.language, c.multilingual, lang2id, &ids);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.message.empty()) << c.text;
    if (ok) {
      EXPECT_EQ(ids, c.ids) << c.text;
      EXPECT_EQ(log, "") << c.text;
    } else {
      // Errors are logged under the function's name, while a success must log nothing.
      EXPECT_THAT(
          log, AllOf(HasSubstr("ResolveWhisperLanguageCandidates:"), HasSubstr(c.message + "\n")))
          << c.text;
    }
  }
}

TEST(OfflineRecognizerWhisperImplTest, RefusesOtherDecodingMethods) {
  OfflineRecognizerConfig c = Config();
  c.decoding_method = "modified_beam_search";
  EXPECT_EXIT(OfflineRecognizerWhisperImpl{c}, ExitedWithCode(255),
              AllOf(HasSubstr("Init:"), HasSubstr("Only greedy_search is supported at present "
                                                  "for whisper. Given modified_beam_search\n")));
}

// Per-stream options over the configured settings.
TEST(OfflineRecognizerWhisperImplTest, PerStreamOptions) {
  struct Case {
    std::map<std::string, std::string> options;
    std::string configured_language, text, lang, log;
    size_t num_lang_probs;
  };
  // An empty per-stream language overrides a configured "fr" and falls back to detection. An
  // unknown language or a refused candidate list gives an empty result and a log line. A
  // non-numeric max_tokens_per_second or top_k_langs behaves as if unset, a limit of 1 token per
  // second cuts the text to " one", and top_k_langs -1 returns all five language probabilities of
  // the generated model.
  const std::vector<Case> cases = {
      {{}, "", " one two three", "en", "", 0},
      {{{"language", "de"}}, "", " eins zwei drei", "de", "", 0},
      {{{"language", ""}}, "fr", " one two three", "en", "", 0},  // detect after all
      {{{"language", "xx"}}, "", "", "", "Invalid language: 'xx'", 0},
      {{{"language_candidates", "de, fr"}}, "", " eins zwei drei", "de", "", 0},
      {{{"language_candidates", "en,en"}}, "", "", "", "Duplicate", 0},
      {{{"language_candidates", "en"}}, "de", "", "", "requires automatic language detection", 0},
      {{{"max_tokens_per_second", "abc"}}, "", " one two three", "en", "", 0},
      {{{"max_tokens_per_second", "1"}}, "", " one", "en", "token limit (1 tokens", 0},
      {{{"top_k_langs", "-1"}}, "", " one two three", "en", "", 5},
      {{{"top_k_langs", "3"}}, "", " one two three", "en", "", 3},
      {{{"top_k_langs", "x"}}, "", " one two three", "en", "", 0},
  };
  for (const Case &c : cases) {
    OfflineRecognizerConfig config = Config();
    config.model_config.whisper.language = c.configured_language;
    const OfflineRecognizerWhisperImpl r(config);
    // kOneTwoThree at 16 kHz, with the case's options set on the stream.
    auto s = NewStream(r, kOneTwoThree, 16000, c.options);
    const std::string log = DecodeAndCaptureLog(r, {s.get()});
    const OfflineRecognitionResult &result = s->GetResult();
    // The first option's value labels a failing case.
    const std::string name = c.options.empty() ? "" : c.options.begin()->second;
    EXPECT_EQ(result.text, c.text) << name;
    EXPECT_EQ(result.lang, c.lang) << name;
    ASSERT_EQ(result.lang_probs.size(), c.num_lang_probs) << name;
    // The kept probabilities come most probable first.
    if (c.num_lang_probs > 0) {
      EXPECT_EQ(result.lang_probs[0].lang, "en");
      EXPECT_GE(result.lang_probs[0].prob, result.lang_probs[1].prob);
    }
    if (c.log.empty()) {
      EXPECT_EQ(log, "") << name;
    } else {
      EXPECT_THAT(log, HasSubstr(c.log)) << name;
    }
  }
}

TEST(OfflineRecognizerWhisperImplTest, EnglishOnlyModelIgnoresTheLanguage) {
  // encoder-en is an English-only variant, so the invalid per-stream language only warns and no
  // language is reported.
  const OfflineRecognizerWhisperImpl r(Config("encoder-en"));
  auto s = NewStream(r, kOneTwoThree, 16000, {{"language", "xx"}});
  const std::string log = DecodeAndCaptureLog(r, {s.get()});
  EXPECT_EQ(s->GetResult().text, " one two three");
  EXPECT_EQ(s->GetResult().lang, "");
  EXPECT_THAT(log, AllOf(HasSubstr("DecodeStream:"),
                         HasSubstr("Warning: per-stream language is ignored by non-multilingual "
                                   "Whisper models\n")));
}

TEST(OfflineRecognizerWhisperImplTest, SetConfigTakesOnlyTheWhisperSettings) {
  OfflineRecognizerWhisperImpl r(Config());
  OfflineRecognizerConfig changed = Config();
  changed.model_config.whisper.task = "translate";
  changed.model_config.whisper.language = "de";
  changed.decoding_method = "modified_beam_search";
  changed.model_config.num_threads = 3;
  // Only the whisper section is copied, so decoding_method and num_threads keep the values the
  // recognizer was built with.
  r.SetConfig(changed);
  EXPECT_EQ(r.GetConfig().model_config.whisper.task, "translate");
  EXPECT_EQ(r.GetConfig().decoding_method, "greedy_search");
  EXPECT_EQ(r.GetConfig().model_config.num_threads, 1);

  // The next decode uses the new language, reported as "de", while with task translate the text
  // stays English.
  auto s = NewStream(r, kOneTwoThree);
  DecodeAndCaptureLog(r, {s.get()});
  EXPECT_EQ(s->GetResult().text, " one two three");
  EXPECT_EQ(s->GetResult().lang, "de");
}

TEST(OfflineRecognizerWhisperImplTest, DecodesAtMost2950Frames) {
  const OfflineRecognizerWhisperImpl r(Config());
  const std::string warning =
      "Only waves less than 30 seconds are supported. We process only the first 30 seconds "
      "and discard the remaining data\n";
  // At 160 samples per 10 ms frame, 2949 frames stay under the limit; 2950 frames already meet it
  // and log the warning though nothing is dropped.
  auto fits = NewStream(r, std::vector<float>(2949 * 160, 0.0f));
  auto cut = NewStream(r, std::vector<float>(2950 * 160, 0.0f));
  ASSERT_EQ(fits->NumFrames(), 2949);
  ASSERT_EQ(cut->NumFrames(), 2950);
  EXPECT_THAT(DecodeAndCaptureLog(r, {fits.get()}), Not(HasSubstr(warning)));
  EXPECT_THAT(DecodeAndCaptureLog(r, {cut.get()}),
              AllOf(HasSubstr("DecodeStream:"), HasSubstr(warning)));

  // Without a whole frame the encoder still gets its padding.
  auto empty = NewStream(r, std::vector<float>{});
  auto tiny = NewStream(r, std::vector<float>(50, 0.1f));
  DecodeAndCaptureLog(r, {empty.get(), tiny.get()});
  EXPECT_EQ(empty->GetResult().text, "");
  EXPECT_EQ(tiny->GetResult().text, "");
}

// The encoder fails on an odd number of frames: 190 + 51 fails, 191 + 51 does not.
TEST(OfflineRecognizerWhisperImplTest, AFailedStreamLeavesTheOthers) {
  // 190 frames plus 51 padding frames is odd and fails; kOneTwoThreeOdd has 191 frames, so 242
  // passes.
  OfflineRecognizerConfig c = Config("encoder-fails-on-odd-frames");
  c.model_config.whisper.tail_paddings = 51;
  const OfflineRecognizerWhisperImpl r(c);
  auto failing = NewStream(r, kOneTwoThree);
  auto fine = NewStream(r, kOneTwoThreeOdd);
  const std::string log = DecodeAndCaptureLog(r, {failing.get(), fine.get()});
  // The failing stream's result is never set, so it stays empty while the other stream decodes.
  EXPECT_EQ(failing->GetResult().text, "");
  EXPECT_EQ(fine->GetResult().text, " one two three");
  EXPECT_THAT(log, AllOf(HasSubstr("DecodeStream:"), HasSubstr("\n\nCaught exception:\n\n"),
                         HasSubstr("\n\nReturn an empty result. Number of input frames: 190, "
                                   "Current tail paddings: 51. If you see a lot of such "
                                   "exceptions, please consider using a larger "
                                   "--whisper-tail-paddings\n")));
}

TEST(OfflineRecognizerWhisperImplTest, ConvertsSegmentsAndSkipsTimestamps) {
  // tokens-no-two.txt has no entry for id 1, and enabling segment timestamps makes Symbols drop
  // every id from kTb up.
  OfflineRecognizerConfig c = Config("encoder", "decoder", "tokens-no-two.txt");
  c.model_config.whisper.enable_segment_timestamps = true;
  const OfflineRecognizerWhisperImpl r(c);
  OfflineWhisperDecoderResult d;
  d.tokens = {kTb + 15, 0, 1, kTb + 31, kTb + 40, 2};  // " two" (1) is not in the table
  d.lang = "en";
  d.lang_probs = {{"en", 0.75f}};
  d.num_audio_frames = 95;
  d.segments = {{0.30f, 0.62f, {0, 1}}, {0.80f, -1, {2}}, {0.5f, 0.4f, {0}}};
  // Convert is called directly on a hand-made decoder result, without running the models.
  const OfflineRecognitionResult res = r.Convert(d);
  EXPECT_EQ(res.text, " one three");
  EXPECT_THAT(res.tokens, ElementsAre(" one", " three"));
  EXPECT_EQ(res.lang, "en");
  ASSERT_EQ(res.lang_probs.size(), 1u);
  EXPECT_THAT(res.segment_timestamps, ElementsAre(0.30f, 0.80f, 0.5f));
  // An open segment ends with the audio (95 frames of 0.02 s); no negative duration.
  ASSERT_EQ(res.segment_durations.size(), 3u);
  // Durations: 0.62 - 0.30 = 0.32; the open second segment ends at 95 x 0.02 = 1.90, giving 1.10;
  // the third ends before it starts and is clamped to 0.
  EXPECT_NEAR(res.segment_durations[0], 0.32f, 1e-6f);
  EXPECT_NEAR(res.segment_durations[1], 1.10f, 1e-6f);
  EXPECT_EQ(res.segment_durations[2], 0.0f);
  // Segment texts go through the same filtering, so id 1 is dropped from the first segment.
  EXPECT_THAT(res.segment_texts, ElementsAre(" one", " three", " one"));
  // Token timestamps are off here, so none are computed.
  EXPECT_TRUE(res.timestamps.empty());
}

TEST(OfflineRecognizerWhisperImplTest, TokenTimestampsForEveryToken) {
  // decoder-attention is a decoder variant whose results carry the attention weights that token
  // timestamps need.
  OfflineRecognizerConfig c = Config("encoder", "decoder-attention");
  c.model_config.whisper.enable_token_timestamps = true;
  for (const bool segments : {false, true}) {
    c.model_config.whisper.enable_segment_timestamps = segments;
    const OfflineRecognizerWhisperImpl r(c);
    auto s = NewStream(r, kOneTwoThree);
    DecodeAndCaptureLog(r, {s.get()});
    const OfflineRecognitionResult &res = s->GetResult();
    EXPECT_THAT(res.tokens, ElementsAre(" one", " two", " three")) << segments;
    ASSERT_EQ(res.timestamps.size(), 3u) << segments;
    ASSERT_EQ(res.durations.size(), 3u) << segments;
    // Each word starts between the end of the previous tone and its own tone's start.
    const std::vector<float> onsets = {0.0f, 0.8f, 1.3f}, ends = {0.0f, 0.6f, 1.1f};
    for (size_t i = 0; i < 3; ++i) {
      // The tolerance of 0.041 s is just over two 0.02 s encoder frames.
      EXPECT_GE(res.timestamps[i], ends[i] - 0.041f) << segments << " " << i;
      EXPECT_LE(res.timestamps[i], onsets[i] + 0.041f) << segments << " " << i;
    }
    // Segment timestamps appear only when enabled, while the token checks above are the same in
    // both runs.
    EXPECT_EQ(res.segment_timestamps.size(), segments ? 3u : 0u);
  }
}

}  // namespace
}  // namespace trelvo
