#include "csrc/offline-recognizer-qwen3-asr-impl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "csrc/qwen-asr-tokenizer.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Tones;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/qwen3-asr-test-models/";
const std::string kHead = "<|im_start|>system\n";
const std::string kUser = "<|im_end|>\n<|im_start|>user\n<|audio_start|>";
const std::string kSuffix = "<|audio_end|><|im_end|>\n<|im_start|>assistant\n";

// The generated networks turn 1000, 2000 and 3000 Hz into the first, second and third word
// of the language ("one two three"; "eins zwei drei" in German).
using testing::kOneTwoThree;

OfflineRecognizerConfig Config(const std::string &decoder = "decoder",
                               const std::string &tokenizer = "tokenizer") {
  OfflineRecognizerConfig c;
  c.model_config.num_threads = 1;
  c.model_config.qwen3_asr.conv_frontend = kModels + "conv_frontend.onnx";
  c.model_config.qwen3_asr.encoder = kModels + "encoder.onnx";
  c.model_config.qwen3_asr.decoder = kModels + decoder + ".onnx";
  c.model_config.qwen3_asr.tokenizer = kModels + tokenizer;
  return c;
}

class OfflineRecognizerQwen3ASRImplTest : public ::testing::Test {
 protected:
  OfflineRecognizerQwen3ASRImplTest() : tokenizer_(kModels + "tokenizer") {}

  // The results of decoding `tones` once per option map, in one DecodeStreams call.
  std::vector<OfflineRecognitionResult> Decode(
      const OfflineRecognizerQwen3ASRImpl &r, const std::vector<std::vector<float>> &waves,
      const std::vector<std::map<std::string, std::string>> &options) {
    std::vector<std::unique_ptr<OfflineStream>> streams;
    std::vector<OfflineStream *> ptrs;
    for (size_t i = 0; i < waves.size(); ++i) {
      streams.push_back(r.CreateStream());
      for (const auto &[key, value] : options[i]) streams.back()->SetOption(key, value);
      streams.back()->AcceptWaveform(16000, waves[i].data(), static_cast<int32_t>(waves[i].size()));
      ptrs.push_back(streams.back().get());
    }
    r.DecodeStreams(ptrs.data(), static_cast<int32_t>(ptrs.size()));
    std::vector<OfflineRecognitionResult> results;
    for (const auto &s : streams) results.push_back(s->GetResult());
    return results;
  }

  std::string Text(const OfflineRecognizerQwen3ASRImpl &r,
                   const std::map<std::string, std::string> &options) {
    return Decode(r, {Wave()}, {options})[0].text;
  }

  static std::vector<float> Wave(const Tones &tones = kOneTwoThree) {
    return testing::ToneSequence(16000, tones);
  }

  std::vector<int64_t> Encode(const std::string &text) const { return tokenizer_.Encode(text); }

  QwenAsrTokenizer tokenizer_;
};

TEST(Qwen3AsrHelpersTest, AudioTokensHotwordsAndReplacementChars) {
  const std::vector<std::pair<int32_t, int32_t>> tokens = {
      {0, 0}, {1, 1}, {8, 1}, {9, 2}, {99, 13}, {100, 13}, {101, 14}, {250, 33}, {3000, 390}};
  for (const auto &[frames, n] : tokens) EXPECT_EQ(Qwen3ExpectedAudioTokens(frames), n) << frames;

  EXPECT_EQ(JoinHotwords(" alpha , ,beta,gamma  "), "alpha beta gamma");
  EXPECT_EQ(JoinHotwords("  one word  "), "one word");
  EXPECT_EQ(JoinHotwords(" , "), "");

  std::string text =
      "a\xEF\xBF\xBD"
      "b\xEF\xBF\xBD\xEF\xBF\xBD";
  StripReplacementChars(&text);
  EXPECT_EQ(text, "ab");
}

TEST_F(OfflineRecognizerQwen3ASRImplTest, BuildsTheChatPrompt) {
  const OfflineRecognizerQwen3ASRImpl r(Config());
  const std::string pads = "<|audio_pad|><|audio_pad|><|audio_pad|>";
  const auto p = r.BuildPromptIds("", "", 3);
  EXPECT_EQ(p.ids, Encode(kHead + kUser + pads + kSuffix));
  EXPECT_EQ(p.before, static_cast<int32_t>(Encode(kHead + kUser).size()));
  EXPECT_EQ(p.audio_len, 3);

  const auto q = r.BuildPromptIds("trelvo x", "German", 3);
  std::vector<int64_t> expected = Encode(kHead + "trelvo x" + kUser + pads + kSuffix);
  const std::vector<int64_t> forced = Encode("language German");
  expected.insert(expected.end(), forced.begin(), forced.end());
  expected.push_back(tokenizer_.TokenId("<asr_text>"));
  EXPECT_EQ(q.ids, expected);
  EXPECT_EQ(q.before, static_cast<int32_t>(Encode(kHead + "trelvo x" + kUser).size()));
}

// Per-stream options override the configured settings; those that do not parse leave
// them in force.
TEST_F(OfflineRecognizerQwen3ASRImplTest, StreamOptionsChangeThePrompt) {
  OfflineRecognizerConfig c = Config();
  c.model_config.qwen3_asr.hotwords = "trelvo";
  const OfflineRecognizerQwen3ASRImpl r(c);
  const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases = {
      {{}, "trelvo two three"},
      {{{"hotwords", ""}}, " one two three"},
      {{{"language", "German"}}, "trelvo zwei drei"},
      {{{"language", "German"}, {"hotwords", "a, b"}}, " eins zwei drei"},
      {{{"max_new_tokens", "0"}, {"temperature", "warm"}, {"top_p", "x"}}, "trelvo two three"},
      {{{"max_new_tokens", "abc"}, {"max_total_len", "-5"}}, "trelvo two three"},
  };
  std::vector<std::vector<float>> waves;
  std::vector<std::map<std::string, std::string>> options;
  for (const auto &[o, text] : cases) {
    waves.push_back(Wave());
    options.push_back(o);
  }
  const auto results = Decode(r, waves, options);
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(results[i].text, cases[i].second) << i;
  EXPECT_THAT(results[2].tokens, ElementsAre("trelvo", " zwei", " drei"));
}

// Streams without usable features or with silent audio get an empty result; the others in
// the same call are still decoded.
TEST_F(OfflineRecognizerQwen3ASRImplTest, UnusableStreamsGiveEmptyTexts) {
  const OfflineRecognizerQwen3ASRImpl r(Config());
  const std::vector<std::vector<float>> waves = {std::vector<float>(200, 0.1f),  // one frame
                                                 {},                             // none
                                                 std::vector<float>(16000, 0.0f),
                                                 Wave({{0, 0.2f}, {2000, 0.3f}, {0, 0.2f}}),
                                                 Wave()};
  const auto results = Decode(r, waves, std::vector<std::map<std::string, std::string>>(5));
  std::vector<std::string> texts;
  for (const auto &res : results) texts.push_back(res.text);
  EXPECT_THAT(texts, ElementsAre("", "", "", " two", " one two three"));
  EXPECT_THAT(results[4].tokens, ElementsAre(" one", " two", " three"));
}

TEST_F(OfflineRecognizerQwen3ASRImplTest, GenerationLimits) {
  const OfflineRecognizerQwen3ASRImpl r(Config());
  const std::string truncated = "Result is truncated. max_new_tokens";
  struct Case {
    std::map<std::string, std::string> options;
    std::string text;
    int truncation_lines;
    std::string log;
  };
  const std::vector<Case> cases = {
      // Three tokens of language statement, then the words: four tokens give one word,
      // and the message comes before the run that makes the last one.
      {{{"max_new_tokens", "4"}}, " one", 1, ""},
      // One token is a cut-off language statement: no transcript, no truncation message.
      {{{"max_new_tokens", "1"}}, "", 0, "before the transcript began; the text is empty"},
      {{{"max_new_tokens", "2"}},
       "",
       1,
       "generation stopped after 2 tokens, before the transcript"},
      {{{"max_new_tokens", "7"}}, " one two three", 1, ""},
  };
  for (const Case &c : cases) {
    ::testing::internal::CaptureStderr();
    const std::string text = Text(r, c.options);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, c.text) << err;
    size_t n = 0;
    for (size_t pos = err.find(truncated); pos != std::string::npos;
         pos = err.find(truncated, pos + 1))
      ++n;
    EXPECT_EQ(n, c.truncation_lines) << err;
    EXPECT_THAT(err, HasSubstr(c.log));
  }
}

// The cache capacity per stream: the prompt is fitted by cutting audio tokens and keeping
// room for the answer; what cannot be fitted gives an empty text and says why.
TEST_F(OfflineRecognizerQwen3ASRImplTest, FitsThePromptIntoTheCache) {
  const OfflineRecognizerQwen3ASRImpl r(Config());
  // The wave gives 20 audio tokens; the prompt has 9 ids before them and 6 after.
  struct Case {
    std::string max_total_len, max_new_tokens, text, log;
  };
  const std::vector<Case> cases = {
      {"35", "8", "", "before the transcript began"},
      {"38", "8", " one",
       "the key/value cache is full (max_total_len=38) after 4 generated tokens"},
      {"30", "8", " one",
       "context_len (35) exceeds max_total_len (30). Truncating audio placeholders: "
       "audio_token_len=20 -> keep_audio=7 (before=9 after=6)."},
      {"22", "8", "", "max_total_len=22 leaves no room for audio placeholders (before=9 after=6)"},
      {"14", "8", "", "prompt scaffold exceeds max_total_len: before=9 after=6 max_total_len=14"},
      {"1000", "128", " one two three", ""},  // the model's 256 is the limit
  };
  for (const Case &c : cases) {
    ::testing::internal::CaptureStderr();
    const std::string text =
        Text(r, {{"max_total_len", c.max_total_len}, {"max_new_tokens", c.max_new_tokens}});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, c.text) << c.max_total_len << "\n" << err;
    EXPECT_THAT(err, HasSubstr(c.log)) << c.max_total_len;
    // The lines of the generation steps name the operation they belong to.
    if (!c.log.empty()) {
      EXPECT_EQ(testing::LoggingFunction(err, c.log), "GenerateText") << c.max_total_len;
    }
    EXPECT_THAT(err, Not(HasSubstr("language"))) << c.max_total_len;
  }
}

TEST_F(OfflineRecognizerQwen3ASRImplTest, StopsARepetitionLoop) {
  // After the words the decoder alternates two tokens: 64 of them are more than a loop.
  const OfflineRecognizerQwen3ASRImpl r(Config("decoder-loop"));
  ::testing::internal::CaptureStderr();
  const auto result = Decode(r, {Wave()}, {{}})[0];
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string message =
      "qwen3-asr: decode collapsed into a repetition loop after 69 tokens; truncating the "
      "repetition\n";
  EXPECT_THAT(err, HasSubstr(message));
  EXPECT_EQ(testing::LoggingFunction(err, message), "GenerateText");
  // The window of the last 64 tokens took "three" with the loop.
  EXPECT_EQ(result.text, " one two");
}

TEST_F(OfflineRecognizerQwen3ASRImplTest, WarnsAboutLongHotwords) {
  OfflineRecognizerConfig c = Config();
  std::string hotwords = "trelvo";
  // " trelvo" is not merged (" t" is, from " two"): 7 more ids each.
  for (int i = 0; i < 7; ++i) hotwords += ", trelvo";
  c.model_config.qwen3_asr.hotwords = hotwords;
  const OfflineRecognizerQwen3ASRImpl r(c);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Text(r, {}), "trelvo two three");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("qwen3-asr: hotwords add 50 tokenizer tokens in the prompt head "
                             "(before_audio=59, scaffold_without_hotwords=9).\n"));
  EXPECT_THAT(err, HasSubstr("The max_total_len (256) caps prompt + audio KV (model limit 256). "
                             "Suggestions:\n"));
}

TEST(OfflineRecognizerQwen3ASRImplDeathTest, NeedsTheTranscriptMarker) {
  EXPECT_EXIT(OfflineRecognizerQwen3ASRImpl{Config("decoder", "tokenizer-no-asr-text")},
              ::testing::ExitedWithCode(255),
              HasSubstr("Failed to locate <asr_text> token id for qwen3-asr\n"));
}

}  // namespace
}  // namespace trelvo
