// trelvo-offline run as a user runs it with Whisper: generated encoders and decoders,
// wave files of tones, language detection and the language and task options, segment
// and token timestamps, the 30-second cap, empty input, and the refusals of bad options
// and models.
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
using ::testing::Not;
using testing::ProgramResult;
using testing::Tones;

// Directory of the generated Whisper networks and tokens file; Run joins it with bare file names,
// so each case below names its encoder or decoder variant by file name alone.
const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/whisper-test-models/";

// The models turn 1000, 2000 and 3000 Hz into the first, second and third word of the
// language; the first tone says the language (en, de, fr).
using testing::kOneTwoThree;
// The first tone is 2000 Hz and the second 1000 Hz, so by the mapping above this wave is detected
// as German and transcribes to "zwei eins"; translated, or read by the English-only model, it
// gives "two one".
const Tones kGerman = {{0, 0.3f}, {2000, 0.3f}, {0, 0.2f}, {1000, 0.3f}, {0, 0.3f}};

class TrelvoOfflineWhisperTest : public testing::ProgramFilesTest {
 protected:
  // Runs with the generated models and `args`, then `waves`.
  static ProgramResult Run(const std::vector<std::string> &args,
                           const std::vector<std::string> &waves,
                           const std::string &encoder = "encoder.onnx",
                           const std::string &decoder = "decoder.onnx") {
    // The encoder and decoder default to the ordinary pair. A test swaps in one variant network at
    // a time to exercise a single feature or fault. The model options come first, then `args`,
    // then the waves.
    return testing::RunOffline(
        {"--tokens=" + kModels + "tokens.txt", "--whisper-encoder=" + kModels + encoder,
         "--whisper-decoder=" + kModels + decoder},
        args, waves);
  }

  // Collects one field from every JSON line of stdout, in output order. Assigning j[key] to a
  // std::string needs that key to hold a string in every line.
  static std::vector<std::string> Field(const ProgramResult &r, const std::string &key) {
    std::vector<std::string> ans;
    for (const nlohmann::json &j : testing::JsonLines(r.out)) ans.push_back(j[key]);
    return ans;
  }
};

TEST_F(TrelvoOfflineWhisperTest, TranscribesAndDetectsTheLanguage) {
  // One second of silence gives a wave with samples but no tone, unlike the empty wave below.
  const std::string silence = Wave("silence.wav", {{0, 1.0f}});
  const std::string empty = dir_.File("empty.wav");
  // A wave with zero samples. It still gets its own output line rather than failing the run.
  testing::WriteWave16(empty, 16000, {});
  const ProgramResult r =
      Run({}, {Wave("a.wav", kOneTwoThree), Wave("b.wav", kGerman, 44100), silence, empty});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // Four waves give four lines in command-line order. The silent and the empty wave both give
  // empty text.
  EXPECT_THAT(testing::Texts(r.out), ElementsAre("one two three", "zwei eins", "", ""));
  const std::vector<nlohmann::json> j = testing::JsonLines(r.out);
  EXPECT_EQ(j[0]["lang"], "en");
  EXPECT_EQ(j[1]["lang"], "de");
  EXPECT_EQ(j[0]["tokens"].get<std::vector<std::string>>(),
            (std::vector<std::string>{" one", " two", " three"}));
  // trelvo-offline asks for no language probabilities.
  EXPECT_TRUE(j[1]["lang_probs"].empty());
  // Segment timestamps are off by default, so the key is absent rather than present and empty.
  EXPECT_FALSE(j[0].contains("segment_timestamps"));
}

TEST_F(TrelvoOfflineWhisperTest, LanguageAndTaskChangeTheText) {
  const std::string english = Wave("en.wav", kOneTwoThree), german = Wave("de.wav", kGerman);
  struct Case {
    std::vector<std::string> args;
    std::string wave, text, lang;
  };
  // A forced language overrides detection on the English wave. Translating the German wave keeps
  // the detected "de" but gives English words. Forcing "de" with translate on the English wave
  // reports "de" while the text stays English.
  const std::vector<Case> cases = {
      {{"--whisper-language=fr"}, english, "un deux trois", "fr"},
      {{"--whisper-language=zh"}, english, "一二三", "zh"},
      {{"--whisper-task=translate"}, german, "two one", "de"},
      {{"--whisper-language=de", "--whisper-task=translate"}, english, "one two three", "de"},
  };
  for (const Case &c : cases) {
    const ProgramResult r = Run(c.args, {c.wave});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Every case has at least one argument, so c.args[0] is valid as a label for a failing case.
    EXPECT_THAT(testing::Texts(r.out), ElementsAre(c.text)) << c.args[0];
    EXPECT_THAT(Field(r, "lang"), ElementsAre(c.lang)) << c.args[0];
  }
}

TEST_F(TrelvoOfflineWhisperTest, SegmentAndTokenTimestamps) {
  // Token timestamps are read from decoder-attention.onnx. The default decoder.onnx makes the
  // program warn that it lacks attention outputs, as WarnsOnceWithoutAttentionOutputs shows.
  const ProgramResult r =
      Run({"--whisper-enable-segment-timestamps=true", "--whisper-enable-token-timestamps=true"},
          {Wave("a.wav", kOneTwoThree)}, "encoder.onnx", "decoder-attention.onnx");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const nlohmann::json j = testing::JsonLines(r.out).at(0);
  EXPECT_EQ(j["text"], "one two three");
  const std::vector<float> onsets = testing::Onsets(kOneTwoThree);
  const auto starts = j["segment_timestamps"].get<std::vector<float>>();
  const auto lengths = j["segment_durations"].get<std::vector<float>>();
  ASSERT_EQ(starts.size(), 3u);
  ASSERT_EQ(lengths.size(), 3u);
  // Each of the three segments must start within 0.041 s of its tone's onset and last about the
  // 0.3 s of a kOneTwoThree tone.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(starts[i], onsets[i], 0.041f) << i;
    EXPECT_NEAR(lengths[i], 0.3f, 0.041f) << i;
  }
  EXPECT_EQ(j["segment_texts"].get<std::vector<std::string>>(),
            (std::vector<std::string>{" one", " two", " three"}));
  // Each word starts between the end of the previous tone and its own tone's start.
  const auto times = j["timestamps"].get<std::vector<float>>();
  ASSERT_EQ(times.size(), 3u);
  EXPECT_EQ(j["durations"].size(), 3u);
  // The first word is stamped at the very start of the wave, within 0.011 s of zero.
  EXPECT_NEAR(times[0], 0.0f, 0.011f);
  // For word i > 0, the lower bound is the previous tone's end (its onset + 0.3 s) minus 0.041 s
  // of slack. The upper bound is this tone's onset + 0.041 s.
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_GE(times[i], onsets[i - 1] + 0.3f - 0.041f) << i;
    EXPECT_LE(times[i], onsets[i] + 0.041f) << i;
  }
}

TEST_F(TrelvoOfflineWhisperTest, DecodesTheFirst30Seconds) {
  // The second and third tone start after 29.5 s.
  const Tones tones = {{0, 0.3f}, {1000, 0.3f}, {0, 28.9f}, {2000, 0.3f},
                       {0, 0.2f}, {3000, 0.5f}, {0, 0.5f}};
  const ProgramResult r = Run({}, {Wave("long.wav", tones)});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(testing::Texts(r.out), ElementsAre("one"));
  EXPECT_THAT(r.err, HasSubstr("Only waves less than 30 seconds are supported. We process only "
                               "the first 30 seconds and discard the remaining data\n"));
}

TEST_F(TrelvoOfflineWhisperTest, EnglishOnlyModel) {
  // The English-only encoder gives the same text but reports an empty language, as the lang field
  // checked below shows.
  const ProgramResult r = Run({}, {Wave("a.wav", kOneTwoThree)}, "encoder-en.onnx");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(testing::Texts(r.out), ElementsAre("one two three"));
  EXPECT_THAT(Field(r, "lang"), ElementsAre(""));
}

TEST_F(TrelvoOfflineWhisperTest, WarnsOnceWithoutAttentionOutputs) {
  const std::string wave = Wave("a.wav", kOneTwoThree);
  // The same wave is passed twice, so a warning issued per stream rather than once would show up
  // as a second occurrence.
  const ProgramResult r = Run({"--whisper-enable-token-timestamps=1"}, {wave, wave});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(testing::Texts(r.out), ElementsAre("one two three", "one two three"));
  const std::string warning = "Warning: enable_token_timestamps=true but the decoder model";
  const size_t first = r.err.find(warning);
  ASSERT_NE(first, std::string::npos) << r.err;
  // The search resumes one character past the first hit, so any later repeat of the warning fails
  // the test.
  EXPECT_EQ(r.err.find(warning, first + 1), std::string::npos) << r.err;
}

// Decoder outputs the search can do without: attention weights it cannot read (those
// without rows too) leave the token times empty (one line per file when they are asked
// for), and logits narrower than n_vocab decode while they hold every token the search
// uses.
TEST_F(TrelvoOfflineWhisperTest, DecodesWithoutWhatItCannotUse) {
  // The tail of the per-stream log line. num_logged counts it: 0 when token timestamps are not
  // requested, 2 (one per wave) when they are.
  const std::string unreadable =
      "are not float [1, heads, tokens, frames]: this stream gets no "
      "token timestamps\n";
  struct Case {
    std::vector<std::string> args;
    std::string encoder, decoder;
    int32_t num_logged;
  };
  const std::vector<Case> cases = {
      {{}, "encoder.onnx", "decoder-attention-3d.onnx", 0},
      {{"--whisper-enable-token-timestamps=1"}, "encoder.onnx", "decoder-attention-3d.onnx", 2},
      {{"--whisper-enable-token-timestamps=1"}, "encoder.onnx", "decoder-attention-batch0.onnx", 2},
      {{"--whisper-enable-token-timestamps=1"},
       "encoder.onnx",
       "decoder-attention-no-rows.onnx",
       2},
      {{}, "encoder.onnx", "decoder-narrow-dynamic-logits.onnx", 0},
      {{}, "encoder-en.onnx", "decoder-logits-26.onnx", 0},
  };
  const std::vector<std::string> waves = {Wave("a.wav", kOneTwoThree), Wave("b.wav", kGerman)};
  for (const Case &c : cases) {
    const ProgramResult r = Run(c.args, waves, c.encoder, c.decoder);
    ASSERT_EQ(r.exit_status, 0) << c.decoder << r.err;
    // With the English-only encoder the German wave is read in English, as "two one".
    const bool english = c.encoder == "encoder-en.onnx";
    EXPECT_THAT(testing::Texts(r.out),
                ElementsAre("one two three", english ? "two one" : "zwei eins"))
        << c.decoder;
    EXPECT_EQ(testing::CountOf(r.err, unreadable), c.num_logged) << c.decoder << r.err;
    // Token timestamps stay empty in every case, whether they were not requested or the attention
    // weights could not be read.
    for (const nlohmann::json &j : testing::JsonLines(r.out)) EXPECT_TRUE(j["timestamps"].empty());
  }
}

// Logits too narrow for the language tokens fail each file with a line and an empty
// text; NaN logits decode to garbage with a warning for each file.
TEST_F(TrelvoOfflineWhisperTest, LogitsItCannotUse) {
  const std::vector<std::string> waves = {Wave("a.wav", kOneTwoThree), Wave("b.wav", kGerman)};
  // The same 26-logit decoder that works with encoder-en fails here. 26 logits cover ids 0 to 25,
  // and the multilingual search needs language token 26.
  const ProgramResult narrow = Run({}, waves, "encoder.onnx", "decoder-logits-26.onnx");
  ASSERT_EQ(narrow.exit_status, 0) << narrow.err;
  // A failed file still gets a line, with empty text, and the run exits 0.
  EXPECT_THAT(testing::Texts(narrow.out), ElementsAre("", ""));
  EXPECT_EQ(testing::CountOf(narrow.err,
                             "Caught exception:\n\nThe Whisper decoder gives 26 "
                             "logits per token; the language token 26 lies beyond "
                             "them\n"),
            2)
      << narrow.err;

  const ProgramResult nan = Run({}, waves, "encoder.onnx", "decoder-nan.onnx");
  ASSERT_EQ(nan.exit_status, 0) << nan.err;
  // With NaN logits both waves still get a JSON line; the warning, not the exit status, marks the
  // texts as unusable.
  EXPECT_EQ(testing::JsonLines(nan.out).size(), 2u);
  EXPECT_EQ(testing::CountOf(nan.err,
                             "The network returned scores that are not finite (NaN or "
                             "infinity) for this stream: its text is not a transcript\n"),
            2)
      << nan.err;
}

TEST_F(TrelvoOfflineWhisperTest, RefusesBadOptionsAndModels) {
  struct Case {
    std::vector<std::string> args;
    std::string encoder, decoder, message;
  };
  // Each case pairs the options and model variants with the single log line expected before the
  // program exits with status 255.
  const std::vector<Case> cases = {
      {{"--whisper-language=xx"}, "encoder.onnx", "decoder.onnx", "Invalid language: xx\n"},
      {{"--decoding-method=modified_beam_search"},
       "encoder.onnx",
       "decoder.onnx",
       "Only greedy_search is supported at present for whisper. Given modified_beam_search\n"},
      {{},
       "encoder-short-sot-sequence.onnx",
       "decoder.onnx",
       "'sot_sequence' needs at least 3 tokens for this model. Given: 0\n"},
      // Sizes too large for any model, or other than the networks declare.
      {{},
       "encoder-huge-n-mels.onnx",
       "decoder.onnx",
       "Invalid value 2147483647 for 'n_mels': expect 3 to 1024\n"},
      {{},
       "encoder-n-mels-100.onnx",
       "decoder.onnx",
       "Invalid value 100 for 'n_mels': the encoder's input 'mel' has 80 mel bins\n"},
      {{},
       "encoder-huge-ctx.onnx",
       "decoder.onnx",
       "Invalid value 100000000 for 'n_text_ctx': expect 1 to 65536\n"},
      {{},
       "encoder-huge-state.onnx",
       "decoder.onnx",
       "The self-attention caches of n_text_layer x n_text_ctx x n_text_state = 2 x 448 x "
       "100000000 values are too large (at most 67108864)\n"},
      {{},
       "encoder-ctx8.onnx",
       "decoder.onnx",
       "Invalid value 8 for 'n_text_ctx': the decoder's input 'in_n_layer_self_k_cache' has "
       "size 448 in dimension 2\n"},
      {{},
       "encoder.onnx",
       "decoder-ctx0.onnx",
       "Invalid value 448 for 'n_text_ctx': the decoder's input 'in_n_layer_self_k_cache' has "
       "size 0 in dimension 2\n"},
  };
  const std::string wave = Wave("a.wav", kOneTwoThree);
  for (const Case &c : cases) {
    const ProgramResult r = Run(c.args, {wave}, c.encoder, c.decoder);
    EXPECT_EQ(r.exit_status, 255) << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    // A refused configuration must print no result line, checked by the absence of any "text"
    // field on stdout.
    EXPECT_THAT(r.out, Not(HasSubstr("\"text\""))) << c.message;
  }
}

}  // namespace
}  // namespace trelvo
