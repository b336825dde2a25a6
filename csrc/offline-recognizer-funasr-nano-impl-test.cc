/*
 * Checks the FunASR-nano recognizer in layers. It covers the prompt helpers (hotword splitting,
 * prompt assembly, stream options over the configuration, prompt ids) and the sampler driven by
 * seeded generators. It also covers cache positions, timestamps and streaming token texts. Last,
 * it runs whole recognitions of one tone sequence through the small test models. The helper tests
 * load at most the tokenizer; the fixture tests load all three networks and compare the texts
 * those models give for each prompt.
 */
#include "csrc/offline-recognizer-funasr-nano-impl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/funasr-nano-test-models/";

// A byte-for-byte copy of the context header the recognizer prepends when hotwords are given. The
// expected prompts below are built from it, so they match only while both copies agree.
constexpr char kHeader[] =
    "请结合上下文信息，更加准确地完成语音转写任务。如果没有相关信息，我们会留空。\n\n\n**"
    "上下文信息：**\n\n\n";

// Only ',', ';', tab, CR, LF and the two full-width separators split. Spaces inside a piece stay
// ("new york"), pieces are trimmed and empty ones dropped, and a full-width character that is not
// a separator is kept whole.
TEST(FunASRNanoPromptTest, SplitsHotwordsAtSeparatorsOnly) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {" foo ; bar\uff0cbaz,,  ", {"foo", "bar", "baz"}},
      {"new york\tLA\r\nSF\uff1bNY", {"new york", "LA", "SF", "NY"}},
      {" ,;\uff0c \n", {}},
      {"\u9b54\u642d,\u963f\u91cc\u5df4\u5df4", {"\u9b54\u642d", "\u963f\u91cc\u5df4\u5df4"}},
      // A lone 0xEF byte and another full-width character stay in the piece.
      {"a\xef"
       "b,\uff01x",
       {"a\xef"
        "b",
        "\uff01x"}},
  };
  for (const auto &[text, want] : cases) EXPECT_EQ(SplitHotwords(text), want) << text;
  // TrimInPlace removes ASCII white space of every kind at both ends but keeps the inner space.
  std::string s = "\t\v x y \f\r\n";
  TrimInPlace(&s);
  EXPECT_EQ(s, "x y");
}

// Each case is hotwords, language, itn, template and expected prompt. The template wins only when
// it is non-empty and there are no hotwords, no language and itn is on; otherwise the fixed task
// text is assembled.
TEST(FunASRNanoPromptTest, BuildsTheFixedTextsExactly) {
  EXPECT_EQ(std::string(kHeader).size(), 142u);
  const std::string dflt = "\u8bed\u97f3\u8f6c\u5199\uff1a";  // 语音转写：
  const std::vector<
      std::tuple<std::vector<std::string>, std::string, bool, std::string, std::string>>
      cases = {
          {{}, "", true, dflt, dflt},
          {{}, "", true, "Transcribe:", "Transcribe:"},
          {{}, "", true, "", dflt},
          {{}, "", false, "Transcribe:", "语音转写，不进行文本规整："},
          {{}, "英文", true, "Transcribe:", "语音转写成英文："},
          {{"A", "B"}, "", true, dflt, std::string(kHeader) + "热词列表：[A, B]\n语音转写："},
          {{"A"},
           "中文",
           false,
           dflt,
           std::string(kHeader) + "热词列表：[A]\n语音转写成中文，不进行文本规整："},
      };
  for (const auto &[hotwords, language, itn, user_prompt, want] : cases) {
    EXPECT_EQ(BuildUserPrompt(hotwords, language, itn, user_prompt), want) << want;
  }
}

// An option present on the stream replaces the configured value; absent ones fall back to `c`.
TEST(FunASRNanoPromptTest, StreamOptionsReplaceTheConfiguration) {
  OfflineFunASRNanoModelConfig c;
  c.hotwords = "X";
  const auto prompt = [&c](const std::map<std::string, std::string> &options) {
    OfflineStream s;
    for (const auto &[key, value] : options) s.SetOption(key, value);
    return BuildDynamicUserPrompt(c, s);
  };
  const std::string with_x = std::string(kHeader) + "热词列表：[X]\n语音转写：";
  EXPECT_EQ(prompt({}), with_x);
  // An empty option still counts.
  EXPECT_EQ(prompt({{"hotwords", ""}}), "语音转写：");
  EXPECT_EQ(prompt({{"hotwords", ""}, {"user_prompt", "P"}}), "P");
  // The template is ignored while hotwords are in force.
  EXPECT_EQ(prompt({{"user_prompt", "P"}}), with_x);
  EXPECT_EQ(prompt({{"hotwords", ""}, {"itn", "0"}}), "语音转写，不进行文本规整：");
  // "abc" is not an integer, so the configured itn (true here) stands. After c.itn = false the
  // same option gives the no-normalisation task, and any non-zero integer such as "2" switches itn
  // on.
  EXPECT_EQ(prompt({{"hotwords", ""}, {"itn", "abc"}}), "语音转写：");
  EXPECT_EQ(prompt({{"hotwords", ""}, {"language", "中文"}}), "语音转写成中文：");
  c.itn = false;
  EXPECT_EQ(prompt({{"hotwords", ""}, {"itn", "abc"}}), "语音转写，不进行文本规整：");
  EXPECT_EQ(prompt({{"hotwords", ""}, {"itn", "2"}}), "语音转写：");
}

// Three audio rows insert exactly three placeholder ids between the text prefix and the assistant
// suffix and leave prefix_len unchanged.
TEST(FunASRNanoPromptTest, PromptIdsHoldOnePlaceholderPerAudioRow) {
  FunASRNanoTokenizer t;
  t.Init(kModels + "tokenizer");
  const FunASRNanoPromptIds none = BuildPromptTokenIds(&t, "S", "U", 0);
  const FunASRNanoPromptIds three = BuildPromptTokenIds(&t, "S", "U", 3);
  EXPECT_EQ(none.ids.size() + 3, three.ids.size());
  EXPECT_EQ(none.prefix_len, three.prefix_len);
  EXPECT_EQ(three.audio_len, 3);
  // No "<|pad|>" in the vocabulary: the placeholder is the end-of-text id.
  EXPECT_EQ(three.placeholder, t.eos_token_id());
  const std::vector<int64_t> prefix(three.ids.begin(), three.ids.begin() + three.prefix_len);
  // Decoding leaves out the chat markers, so only the roles and the two texts remain.
  EXPECT_EQ(t.Decode(prefix), "system\nS\nuser\nU");
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(three.ids[three.prefix_len + i], t.eos_token_id());
  const std::vector<int64_t> suffix(three.ids.begin() + three.prefix_len + 3, three.ids.end());
  EXPECT_EQ(suffix, std::vector<int64_t>(none.ids.begin() + none.prefix_len, none.ids.end()));
  EXPECT_EQ(t.Decode(suffix), "assistant");
}

// The logits tie at indexes 1 and 2 and hold a NaN and +inf, so greedy picks index 1, the first of
// the largest finite values. Every temperature/top_p pair here is too small, zero, non-positive or
// non-finite, and so falls back to greedy.
TEST(FunASRNanoSamplingTest, GreedyUnlessTemperatureAndTopPAskForSampling) {
  std::mt19937 rng(1);
  std::mutex mu;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> logits = {1, 3, 3, nan, 2, inf};
  for (const auto &[temperature, top_p] : std::vector<std::pair<float, float>>{
           {1e-6f, 0.8f}, {0, 1}, {1, 0}, {1, -1}, {nan, 1}, {1, inf}}) {
    EXPECT_EQ(SampleToken(logits.data(), 6, temperature, top_p, &rng, &mu), 1);
  }
  EXPECT_EQ(ArgmaxLogits(logits.data(), 6), 1);
  const std::vector<float> none = {-inf, nan, -1e31f};
  // Every entry is non-finite or at most -1e30, so argmax returns 0. The sampler also returns 0
  // because the -1e30 entries overflow its sum.
  EXPECT_EQ(ArgmaxLogits(none.data(), 3), 0);
  EXPECT_EQ(SampleToken(none.data(), 3, 1, 1, &rng, &mu), 0);
}

// Counts of 4000 draws: the same seed repeats them exactly and another seed changes them, and the
// tolerances allow for sampling noise.
TEST(FunASRNanoSamplingTest, SamplesTheDistributionRepeatably) {
  // Probabilities 0.5, 0.25, 0.125, 0.125 at temperature 1.
  const std::vector<float> logits = {std::log(4.0f), std::log(2.0f), 0, 0};
  std::mutex mu;
  const auto draws = [&](float top_p, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int32_t> counts(4, 0);
    for (int32_t i = 0; i < 4000; ++i) ++counts[SampleToken(logits.data(), 4, 1, top_p, &rng, &mu)];
    return counts;
  };
  const std::vector<int32_t> full = draws(1, 7);
  EXPECT_EQ(full, draws(1, 7));
  EXPECT_NE(full, draws(1, 8));
  EXPECT_NEAR(full[0], 2000, 150);
  EXPECT_NEAR(full[1], 1000, 120);
  EXPECT_NEAR(full[2] + full[3], 1000, 120);
  // top_p 0.7: the two most probable tokens (mass 0.75) in proportion 2:1.
  const std::vector<int32_t> nucleus = draws(0.7f, 7);
  EXPECT_EQ(nucleus[2] + nucleus[3], 0);
  EXPECT_NEAR(nucleus[0], 2667, 150);
  // top_p 0.5: only the most probable.
  EXPECT_EQ(draws(0.5f, 7)[0], 4000);
  // A vocabulary wider than the first window of 256, with the mass spread thin.
  std::vector<float> wide(1000, 0.0f);
  // 256 equal tokens hold 0.256 of the mass, so the window doubles to 512 and then to all 1000
  // before 0.9 is reached.
  std::mt19937 rng(3);
  for (int32_t i = 0; i < 200; ++i) {
    EXPECT_LT(SampleToken(wide.data(), 1000, 1, 0.9f, &rng, &mu), 1000);
  }
}

// Positions are the last s columns of a [1, W] mask: W 5 with s 2 gives 3 and 4. A mask narrower
// than s, of another rank or of width 0 starts at 0.
TEST(FunASRNanoGenerationTest, CachePositionsTimestampsAndTokenTexts) {
  Ort::AllocatorWithDefaultOptions alloc;
  const auto positions = [&alloc](std::vector<int64_t> shape, int64_t s) {
    Ort::Value mask = Ort::Value::CreateTensor<int64_t>(alloc, shape.data(), shape.size());
    Ort::Value p = BuildCachePosition(mask, s, alloc);
    const int64_t *v = p.GetTensorData<int64_t>();
    return std::vector<int64_t>(v, v + s);
  };
  EXPECT_THAT(positions({1, 5}, 2), ElementsAre(3, 4));
  EXPECT_THAT(positions({1, 5}, 1), ElementsAre(4));
  EXPECT_THAT(positions({1, 2}, 3), ElementsAre(0, 1, 2));
  EXPECT_THAT(positions({5}, 2), ElementsAre(0, 1));
  EXPECT_THAT(positions({1, 0}, 2), ElementsAre(0, 1));

  // One token sits at mid-clip; more are spread evenly from 0 to the duration; no tokens or no
  // duration give none.
  EXPECT_THAT(SpreadTimestamps(1, 2.0f), ElementsAre(1.0f));
  EXPECT_THAT(SpreadTimestamps(3, 2.0f), ElementsAre(0.0f, 1.0f, 2.0f));
  EXPECT_THAT(SpreadTimestamps(0, 2.0f), IsEmpty());
  EXPECT_THAT(SpreadTimestamps(2, 0.0f), IsEmpty());

  FunASRNanoTokenizer t;
  t.Init(kModels + "tokenizer");
  // "一" is one token; the first two of its bytes (one id) stay pending at the end.
  const std::vector<int64_t> yi = t.Encode("\u4e00");
  const std::vector<int64_t> partial = t.Encode("\u4e01");  // E4 B8 81: "ä¸" then a byte
  ASSERT_EQ(yi.size(), 1u);
  ASSERT_EQ(partial.size(), 2u);
  // The trailing id leaves two bytes pending, and each shows as one replacement character on the
  // last token.
  EXPECT_THAT(TokenStrings(t, {yi[0], partial[0]}),
              ElementsAre("\u4e00", "\xEF\xBF\xBD\xEF\xBF\xBD"));
  // The first id shows nothing until the second completes the character, and the end marker adds
  // no text.
  EXPECT_THAT(TokenStrings(t, {partial[0], partial[1], t.im_end_token_id()}),
              ElementsAre("", "\u4e01", ""));
  EXPECT_THAT(TokenStrings(t, {}), IsEmpty());
}

class OfflineRecognizerFunASRNanoImplTest : public ::testing::Test {
 protected:
  static OfflineRecognizerConfig Config() {
    OfflineRecognizerConfig c;
    c.model_config.num_threads = 1;
    auto &f = c.model_config.funasr_nano;
    f.encoder_adaptor = kModels + "adaptor.onnx";
    f.llm = kModels + "llm.onnx";
    f.embedding = kModels + "embedding.onnx";
    f.tokenizer = kModels + "tokenizer";
    return c;
  }

  // Texts of one DecodeStreams call over streams of tones 1000, 2000, 3000 Hz with the
  // given options.
  static std::vector<std::string> Texts(const OfflineRecognizerFunASRNanoImpl &r,
                                        const std::vector<std::map<std::string, std::string>> &o) {
    // Every stream gets the same tone sequence at 16 kHz, so only the options differ.
    const std::vector<float> samples = testing::ToneSequence(16000, testing::kOneTwoThree);
    std::vector<std::unique_ptr<OfflineStream>> streams;
    std::vector<OfflineStream *> ptrs;
    for (const auto &options : o) {
      streams.push_back(r.CreateStream());
      for (const auto &[key, value] : options) streams.back()->SetOption(key, value);
      streams.back()->AcceptWaveform(16000, samples.data(), static_cast<int32_t>(samples.size()));
      ptrs.push_back(streams.back().get());
    }
    r.DecodeStreams(ptrs.data(), static_cast<int32_t>(ptrs.size()));
    std::vector<std::string> texts;
    for (const auto &s : streams) texts.push_back(s->GetResult().text);
    return texts;
  }
};

// The six streams are: defaults, no normalisation, a language, hotwords, a template the test
// models answer like the default, and a stream without options showing that earlier streams'
// options do not carry over.
TEST_F(OfflineRecognizerFunASRNanoImplTest, StreamOptionsChangeThePromptAndTheText) {
  const OfflineRecognizerFunASRNanoImpl r(Config());
  EXPECT_THAT(Texts(r, {{},
                        {{"itn", "0"}},
                        {{"language", "中文"}},
                        {{"hotwords", "foo, bar"}},
                        {{"user_prompt", "x"}},
                        {}}),
              ElementsAre("1 2 3", "one two three", "一二三", "One Two Three", "1 2 3", "1 2 3"));
}

// The stream's "itn" changes the prompt only; the configured switch decides whether the
// rule FSTs ("two" -> "2") run.
TEST_F(OfflineRecognizerFunASRNanoImplTest, ConfiguredItnDecidesTheRuleFsts) {
  OfflineRecognizerConfig c = Config();
  c.rule_fsts = std::string(TRELVO_TEST_MODELS_DIR) + "/itn-test-fsts/two.fst";
  // The stream asks for unnormalised text and the model gives "one two three"; the configured itn
  // then runs the rule FST.
  EXPECT_THAT(Texts(OfflineRecognizerFunASRNanoImpl(c), {{{"itn", "0"}}}),
              ElementsAre("one 2 three"));
  c.model_config.funasr_nano.itn = false;
  // With itn off in the configuration no FST runs, and a stream's "itn" of 1 still gets the
  // normalised prompt and "1 2 3".
  EXPECT_THAT(Texts(OfflineRecognizerFunASRNanoImpl(c), {{{"itn", "0"}}, {{"itn", "1"}}}),
              ElementsAre("one two three", "1 2 3"));
}

// GetConfig reports the feature settings the constructor wrote over the defaults.
TEST_F(OfflineRecognizerFunASRNanoImplTest, ImposesItsFeatureSettings) {
  const OfflineRecognizerFunASRNanoImpl r(Config());
  const FeatureExtractorConfig f = r.GetConfig().feat_config;
  EXPECT_EQ(f.window_type, "hamming");
  EXPECT_EQ(f.dither, 0.0f);
  EXPECT_FALSE(f.normalize_samples);
  EXPECT_FALSE(f.snip_edges);
  EXPECT_EQ(f.feature_dim, 80);
}

}  // namespace
}  // namespace trelvo
