#include "csrc/offline-whisper-greedy-search-decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "csrc/offline-whisper-test-utils.h"

namespace trelvo {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testing::kGerman;
using testing::kOneTwoThree;
using ::testing::Not;
using testing::Tones;

// Ids of the generated models: the words of en, de and fr, end of text, languages, the
// first timestamp.
constexpr int32_t kOne = 0, kTwo = 1, kThree = 2, kEins = 3, kZwei = 4, kDrei = 5;
constexpr int32_t kEot = 20, kDe = 23, kFr = 24, kTb = 31;
constexpr int32_t kMaxInt = std::numeric_limits<int32_t>::max();
constexpr int32_t kMinInt = std::numeric_limits<int32_t>::min();

TEST(WhisperTokenLimitTest, SecondsTimesRateCappedByHalfTheContext) {
  struct Case {
    int32_t frames, rate, ctx, limit;
  };
  const std::vector<Case> cases = {
      {1000, 6, 448, 60},
      {2950, 6, 448, 177},
      {1000, 0, 448, 0},
      {190, 1, 448, 1},
      {2950, 6, 300, 150},
      {0, 6, 448, 0},
      // No overflow for any rate or length.
      {2950, kMaxInt, 448, 224},
      {kMaxInt, 6, 448, 224},
      {2950, -6, 448, -177},
      {2950, kMinInt, 448, kMinInt},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(WhisperTokenLimit(c.frames, c.rate, c.ctx), c.limit) << c.frames << " " << c.rate;
  }
}

struct Decoded {
  OfflineWhisperDecoderResult result;
  std::string log;
  int32_t num_frames = 0;  // of the audio
};

// Decodes `tones` with the generated encoder and `decoder`, capturing the log when `log`
// is given. `num_frames` < 0 hands the decoder the audio's frame count.
Decoded Decode(const OfflineWhisperModelConfig &whisper, const Tones &tones,
               const OfflineWhisperDecodeOptions &options = {},
               const std::string &decoder = "decoder", const std::string &encoder = "encoder",
               int32_t num_frames = -1, bool capture = true) {
  OfflineModelConfig c;
  c.num_threads = 1;
  c.whisper = whisper;
  c.whisper.encoder = testing::kWhisperModels + encoder + ".onnx";
  c.whisper.decoder = testing::kWhisperModels + decoder + ".onnx";
  OfflineWhisperModel model(c);
  OfflineWhisperGreedySearchDecoder search(c.whisper, &model);
  Decoded d;
  auto [k, v] = model.ForwardEncoder(testing::WhisperFeatures(model, tones, &d.num_frames));
  if (capture) ::testing::internal::CaptureStderr();
  std::vector<OfflineWhisperDecoderResult> results = search.Decode(
      std::move(k), std::move(v), num_frames < 0 ? d.num_frames : num_frames, options);
  if (capture) d.log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(results.size(), 1u);
  d.result = std::move(results[0]);
  return d;
}

OfflineWhisperModelConfig Whisper(const std::string &language = "",
                                  const std::string &task = "transcribe") {
  OfflineWhisperModelConfig w;
  w.language = language;
  w.task = task;
  return w;
}

OfflineWhisperDecodeOptions Options(const std::string &language,
                                    const std::vector<int32_t> &candidates = {},
                                    int32_t max_tokens_per_second = 6) {
  return {language, candidates, max_tokens_per_second};
}

// The language and task of the start sequence choose the words; without a language the
// audio's is detected.
TEST(OfflineWhisperGreedySearchDecoderTest, StartSequenceChoosesTheWords) {
  struct Case {
    std::string name;
    OfflineWhisperModelConfig whisper;
    OfflineWhisperDecodeOptions options;
    std::string encoder;
    std::vector<int32_t> tokens;
    std::string lang;
    size_t num_lang_probs;
  };
  const std::vector<Case> cases = {
      {"detected", Whisper(), {}, "encoder", {kOne, kTwo, kThree}, "en", 5},
      {"given", Whisper(), Options("de"), "encoder", {kEins, kZwei, kDrei}, "de", 5},
      {"translated",
       Whisper("", "translate"),
       Options("de"),
       "encoder",
       {kOne, kTwo, kThree},
       "de",
       5},
      // Detection among de and fr of English audio: de scores higher than fr.
      {"candidates", Whisper(), Options("", {kFr, kDe}), "encoder", {kEins, kZwei, kDrei}, "de", 5},
      // An English-only model has no language: no detection, no probabilities.
      {"English only", Whisper(), Options("de"), "encoder-en", {kOne, kTwo, kThree}, "", 0},
  };
  for (const Case &c : cases) {
    const Decoded d = Decode(c.whisper, kOneTwoThree, c.options, "decoder", c.encoder);
    EXPECT_EQ(d.result.tokens, c.tokens) << c.name;
    EXPECT_EQ(d.result.lang, c.lang) << c.name;
    ASSERT_EQ(d.result.lang_probs.size(), c.num_lang_probs) << c.name;
    // The audio says English, given language or not.
    if (c.num_lang_probs > 0) {
      EXPECT_EQ(d.result.lang_probs[0].lang, "en") << c.name;
      EXPECT_GT(d.result.lang_probs[0].prob, 0.9f) << c.name;
    }
    EXPECT_TRUE(d.result.segments.empty());
    EXPECT_TRUE(d.result.attention_weights.empty());
    EXPECT_EQ(d.result.num_audio_frames, d.num_frames / 2);
    EXPECT_THAT(d.log, Not(HasSubstr("Warning")));
  }

  // Detection of German audio.
  EXPECT_THAT(Decode(Whisper(), kGerman).result.tokens, ElementsAre(kZwei, kEins));
}

TEST(OfflineWhisperGreedySearchDecoderTest, UnsupportedTaskKeepsTheModelsTaskToken) {
  const Decoded d = Decode(Whisper("", "Translate"), kOneTwoThree, Options("de"));
  EXPECT_THAT(d.result.tokens, ElementsAre(kEins, kZwei, kDrei));
  EXPECT_THAT(d.log, AllOf(HasSubstr("Decode:"),
                           HasSubstr("Unsupported task: Translate. Valid values are: transcribe, "
                                     "translate.\n")));
}

TEST(OfflineWhisperGreedySearchDecoderTest, RefusesAConfiguredLanguageTheModelLacks) {
  EXPECT_EXIT(Decode(Whisper(), kOneTwoThree, Options("xx"), "decoder", "encoder", -1, false),
              ExitedWithCode(255),
              AllOf(HasSubstr("Decode:"), HasSubstr("Invalid language: xx\n")));
}

TEST(OfflineWhisperGreedySearchDecoderTest, SegmentTimestampsFromTimestampTokens) {
  OfflineWhisperModelConfig w = Whisper();
  w.enable_segment_timestamps = true;
  w.enable_token_timestamps = true;
  const Decoded d = Decode(w, kOneTwoThree, {}, "decoder-attention");
  const OfflineWhisperDecoderResult &r = d.result;
  // <|start|> word <|end|> per tone, timestamps in steps of 0.02 s.
  ASSERT_EQ(r.tokens.size(), 9u);
  const std::vector<float> onsets = {0.3f, 0.8f, 1.3f};
  ASSERT_EQ(r.segments.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.tokens[3 * i + 1], static_cast<int32_t>(i));
    EXPECT_NEAR(r.segments[i].start, onsets[i], 0.041f) << i;
    EXPECT_NEAR(r.segments[i].end, onsets[i] + 0.3f, 0.041f) << i;
    EXPECT_THAT(r.segments[i].tokens, ElementsAre(static_cast<int32_t>(i)));
  }
  // The start sequence has no no-timestamps token: 3 rows, then one per fed token. Rows
  // at which timestamps were fed follow it.
  EXPECT_EQ(r.timestamp_token_rows, (std::vector<int32_t>{3, 5, 6, 8, 9, 11}));
  EXPECT_EQ(r.attention_n_heads, 2);
  EXPECT_EQ(r.attention_n_rows, 3 + 9);
  EXPECT_EQ(r.attention_n_frames, (d.num_frames + 100 + 1) / 2);
  EXPECT_EQ(r.attention_weights.size(), 2u * 12 * r.attention_n_frames);
  for (const int32_t t : r.tokens) EXPECT_TRUE(t < 3 || t >= kTb) << t;
}

// The first timestamp is at most 1.00 s: a first tone at 1.5 s gets the first allowed
// stamp (0.00 s, as every allowed one scores alike), one at 0.3 s its onset.
TEST(OfflineWhisperGreedySearchDecoderTest, FirstTimestampIsAtMostOneSecond) {
  OfflineWhisperModelConfig w = Whisper();
  w.enable_segment_timestamps = true;
  const Tones late = {{0, 1.5f}, {1000, 0.3f}, {0, 0.3f}};
  EXPECT_EQ(Decode(w, late, Options("en")).result.tokens.at(0), kTb);
  EXPECT_NEAR(Decode(w, kOneTwoThree, Options("en")).result.tokens.at(0) - kTb, 15, 2);
}

// Logits narrower than n_vocab decode while they hold the tokens the search uses: the end
// of text, the languages of a multilingual model, the timestamps in segment mode.
TEST(OfflineWhisperGreedySearchDecoderTest, LogitsNeedOnlyTheTokensTheSearchUses) {
  EXPECT_THAT(Decode(Whisper(), kOneTwoThree, {}, "decoder-narrow-logits").result.tokens,
              ElementsAre(kOne, kTwo, kThree));
  EXPECT_THAT(Decode(Whisper(), kOneTwoThree, {}, "decoder-logits-26", "encoder-en").result.tokens,
              ElementsAre(kOne, kTwo, kThree));
  OfflineWhisperModelConfig segments = Whisper();
  segments.enable_segment_timestamps = true;
  struct Case {
    OfflineWhisperModelConfig whisper;
    OfflineWhisperDecodeOptions options;
    std::string encoder, message;
  };
  const std::vector<Case> cases = {
      {Whisper(), {}, "encoder", "gives 26 logits per token; the language token 26 lies beyond"},
      {Whisper(), Options("de"), "encoder", "the language token 26 lies beyond them"},
      {segments, {}, "encoder-en", "the first timestamp token 31 lies beyond them"},
  };
  for (const Case &c : cases) {
    EXPECT_THAT(
        [&c] {
          Decode(c.whisper, kOneTwoThree, c.options, "decoder-logits-26", c.encoder, -1, false);
        },
        ::testing::ThrowsMessage<Ort::Exception>(HasSubstr(c.message)));
  }
}

// Attention weights that are not float [1, heads, n, frames], or hold no rows, are never
// read: no token times, one line for the utterance.
TEST(OfflineWhisperGreedySearchDecoderTest, NeverReadsAttentionItCannotRead) {
  OfflineWhisperModelConfig w = Whisper();
  w.enable_token_timestamps = true;
  for (const std::string decoder : {"decoder-attention-3d", "decoder-attention-batch0",
                                    "decoder-attention-f16", "decoder-attention-no-rows"}) {
    const Decoded d = Decode(w, kOneTwoThree, Options("en"), decoder);
    EXPECT_THAT(d.result.tokens, ElementsAre(kOne, kTwo, kThree)) << decoder;
    EXPECT_TRUE(d.result.attention_weights.empty()) << decoder;
    EXPECT_EQ(d.result.attention_n_rows, 0) << decoder;
    EXPECT_EQ(testing::CountOf(d.log, "are not float [1, heads, tokens, frames]"), 1)
        << decoder << d.log;
  }
}

TEST(OfflineWhisperGreedySearchDecoderTest, AttentionRowsAreHeadsByRowsByFrames) {
  OfflineWhisperModelConfig w = Whisper();
  w.enable_token_timestamps = true;
  const Decoded d = Decode(w, kOneTwoThree, Options("en"), "decoder-attention");
  const OfflineWhisperDecoderResult &r = d.result;
  ASSERT_EQ(r.attention_n_rows, 4 + 3);  // sot, en, transcribe, no timestamps; 3 words
  ASSERT_TRUE(r.timestamp_token_rows.empty());
  const int32_t frames = r.attention_n_frames;
  // Row 4 (the first word fed) weighs the frames of the second tone, in both heads.
  for (int32_t h = 0; h < 2; ++h) {
    const float *row = r.attention_weights.data() + (h * r.attention_n_rows + 4) * frames;
    EXPECT_EQ(row[45], 10.0f) << h;  // 0.90 s
    EXPECT_EQ(row[20], 0.0f) << h;   // 0.40 s
  }
}

TEST(OfflineWhisperGreedySearchDecoderTest, StopsAtTheTokenLimit) {
  struct Case {
    std::string name;
    int32_t num_frames, rate;
    std::string decoder, encoder;
    std::vector<int32_t> tokens;
    std::string warning;  // empty: none
  };
  const std::vector<Case> cases = {
      {"no budget",
       190,
       0,
       "decoder",
       "encoder",
       {},
       "(0 tokens for 1.90 s of audio, "
       "max_tokens_per_second=0)"},
      {"budget of 2", 100, 2, "decoder", "encoder", {kOne, kTwo}, "(2 tokens for 1.00 s"},
      // Ends at the end of text after exactly the budget: no warning.
      {"end of text at the budget", 100, 3, "decoder", "encoder", {kOne, kTwo, kThree}, ""},
      // A text context of 8 leaves room for 3 tokens after the 4 of the start sequence.
      {"context full", 190, 6, "decoder-ctx8", "encoder-ctx8", {kOne, kTwo, kThree}, ""},
      {"context full at the budget",
       100,
       3,
       "decoder-ctx8",
       "encoder-ctx8",
       {kOne, kTwo, kThree},
       "(3 tokens for 1.00 s"},
  };
  for (const Case &c : cases) {
    const Decoded d = Decode(Whisper(), kOneTwoThree, Options("en", {}, c.rate), c.decoder,
                             c.encoder, c.num_frames);
    EXPECT_EQ(d.result.tokens, c.tokens) << c.name;
    if (c.warning.empty()) {
      EXPECT_THAT(d.log, Not(HasSubstr("token limit"))) << c.name;
    } else {
      EXPECT_THAT(d.log, HasSubstr("Decode:")) << c.name;
      EXPECT_THAT(d.log, HasSubstr("Warning: the decode stopped at the token limit " + c.warning))
          << c.name;
    }
  }
}

TEST(OfflineWhisperGreedySearchDecoderTest, WarnsOnceWithoutAttentionOutputs) {
  OfflineWhisperModelConfig w = Whisper();
  w.enable_token_timestamps = true;
  const std::string warning =
      "Warning: enable_token_timestamps=true but the decoder model does not have "
      "cross-attention outputs. Timestamps will not be available. To enable timestamps, export "
      "the model with attention outputs using: python scripts/whisper/export-onnx-with-attention\n";
  const Decoded first = Decode(w, kOneTwoThree);
  const Decoded second = Decode(w, kOneTwoThree);
  EXPECT_THAT(first.log, HasSubstr(warning));
  EXPECT_THAT(second.log, Not(HasSubstr(warning)));
  EXPECT_TRUE(first.result.attention_weights.empty());
  EXPECT_THAT(second.result.tokens, ElementsAre(kOne, kTwo, kThree));
}

}  // namespace
}  // namespace trelvo
