// trelvo-offline run as a user runs it with FunASR-nano: generated encoder adaptor,
// embedding and language model (also in float16, with a fixed mask length and with
// external weights), wave files of tones, the prompt options, sampling, the capacity
// limits and the refusal of networks that do not fit together.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "testing/offline-output.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProgramResult;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/funasr-nano-test-models/";
const std::string kFsts = std::string(TRELVO_TEST_MODELS_DIR) + "/itn-test-fsts/";

// The models turn 1000, 2000 and 3000 Hz into the first, second and third answer word:
// digits by default, words without normalisation, capitalised words with hotwords and
// Chinese numerals for the language 中文.
using testing::kOneTwoThree;

struct Networks {
  std::string adaptor = "adaptor.onnx";
  std::string llm = "llm.onnx";
  std::string embedding = "embedding.onnx";
  std::string tokenizer = "tokenizer";
};

int Occurrences(const std::string &text, const std::string &part) {
  int n = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

class TrelvoOfflineFunASRNanoTest : public testing::ProgramFilesTest {
 protected:
  static ProgramResult Run(const std::vector<std::string> &args,
                           const std::vector<std::string> &waves, const Networks &n = {}) {
    return testing::RunOffline(
        {"--funasr-nano-encoder-adaptor=" + kModels + n.adaptor,
         "--funasr-nano-llm=" + kModels + n.llm, "--funasr-nano-embedding=" + kModels + n.embedding,
         "--funasr-nano-tokenizer=" + kModels + n.tokenizer},
        args, waves);
  }
};

// The known transcript with its tokens and timestamps spread evenly over the audio rows
// (one per 60 ms); silence and a file shorter than one stacking window give nothing.
TEST_F(TrelvoOfflineFunASRNanoTest, TranscribesWithTokensAndTimestamps) {
  const std::string silence = Wave("silence.wav", {{0, 1.0f}});
  const std::string short_wave = Wave("short.wav", {{1000, 0.06f}});
  const ProgramResult r = Run(
      {}, {Wave("a.wav", kOneTwoThree), Wave("b.wav", kOneTwoThree, 44100), silence, short_wave});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(testing::Texts(r.out), ElementsAre("1 2 3", "1 2 3", "", ""));
  const nlohmann::json j = testing::JsonLines(r.out)[0];
  EXPECT_EQ(j["tokens"].get<std::vector<std::string>>(),
            (std::vector<std::string>{" 1", " 2", " 3"}));
  const std::vector<float> ts = j["timestamps"].get<std::vector<float>>();
  ASSERT_EQ(ts.size(), 3u);
  // 1.9 s make 190 frames, 31 stacked rows: 31 x 0.06 s = 1.86 s.
  EXPECT_FLOAT_EQ(ts[0], 0.0f);
  EXPECT_NEAR(ts[1], 0.93f, 1e-4);
  EXPECT_NEAR(ts[2], 1.86f, 1e-4);
  EXPECT_TRUE(testing::JsonLines(r.out)[2]["tokens"].empty());
  // The short file says why it has no text; silence needs no word.
  EXPECT_EQ(testing::CountOf(r.err, "fewer than the encoder adaptor's lfr_window_size"), 1)
      << r.err;
  EXPECT_THAT(r.err, HasSubstr("The audio gives 6 feature frames, fewer than the encoder "
                               "adaptor's lfr_window_size (7): no stacked frame fits, so its "
                               "text is empty\n"));
}

// A stacking window longer than every file, which no declared input width refuses: each
// file gets an empty text and a line that says why.
TEST_F(TrelvoOfflineFunASRNanoTest, SaysWhenNoStackedFrameFits) {
  const ProgramResult r = Run({}, {Wave("a.wav", kOneTwoThree), Wave("b.wav", testing::kTwoOne)},
                              {"adaptor-wide-window-open.onnx"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(testing::Texts(r.out), ElementsAre("", ""));
  for (const char *frames : {"190", "120"}) {
    const std::string line = std::string("The audio gives ") + frames +
                             " feature frames, fewer than the encoder adaptor's lfr_window_size "
                             "(1000): no stacked frame fits, so its text is empty\n";
    EXPECT_EQ(testing::CountOf(r.err, line), 1) << r.err;
    EXPECT_EQ(testing::LoggingFunction(r.err, line), "DecodeStreams");
  }
}

TEST_F(TrelvoOfflineFunASRNanoTest, PromptOptionsChangeTheText) {
  const std::string wave = Wave("a.wav", kOneTwoThree);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--funasr-nano-itn=false"}, "one two three"},
      {{"--funasr-nano-language=中文"}, "一二三"},
      {{"--funasr-nano-language=英文"}, "1 2 3"},
      {{"--funasr-nano-hotwords=foo，bar"}, "One Two Three"},
      {{"--funasr-nano-hotwords= , "}, "1 2 3"},
      {{"--funasr-nano-max-new-tokens=1"}, "1"},
      // Without normalisation the rule FSTs are skipped too.
      {{"--funasr-nano-itn=false", "--rule-fsts=" + kFsts + "two.fst"}, "one two three"},
      // This build has no CUDA: the provider falls back to the CPU and decoding works.
      {{"--provider=cuda"}, "1 2 3"},
  };
  for (const auto &[args, text] : cases) {
    const ProgramResult r = Run(args, {wave});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(testing::Texts(r.out), ElementsAre(text)) << args[0];
  }
}

// The same transcript from float16 networks, a language model whose mask length is fixed
// (fed shorter masks it would refuse every run) and one whose weights lie beside it.
TEST_F(TrelvoOfflineFunASRNanoTest, NetworkVariantsGiveTheSameText) {
  const std::string wave = Wave("a.wav", kOneTwoThree);
  const std::vector<Networks> cases = {
      {"adaptor-fp16.onnx", "llm-fp16.onnx", "embedding-fp16.onnx"},
      {"adaptor.onnx", "llm-static-mask.onnx", "embedding.onnx"},
      {"adaptor.onnx", "llm-external.onnx", "embedding.onnx"},
      {"adaptor.onnx", "llm-external.bin", "embedding.onnx"},
  };
  for (const Networks &n : cases) {
    const ProgramResult r = Run({"--debug=1"}, {wave}, n);
    ASSERT_EQ(r.exit_status, 0) << n.llm << r.err;
    EXPECT_THAT(testing::Texts(r.out), ElementsAre("1 2 3")) << n.llm;
    EXPECT_THAT(r.err, HasSubstr("GenerateText: token ids: ")) << n.llm;
    EXPECT_EQ(testing::LoggingFunction(r.err, "DecodeStreams: user_prompt_dyn="), "DecodeStreams");
  }
}

TEST_F(TrelvoOfflineFunASRNanoTest, SamplingWithASeedIsRepeatable) {
  const std::string wave = Wave("a.wav", kOneTwoThree);
  const std::vector<std::string> sampling = {"--funasr-nano-temperature=1",
                                             "--funasr-nano-top-p=1"};
  std::vector<std::string> seeded = sampling;
  seeded.push_back("--funasr-nano-seed=5");
  const ProgramResult a = Run(sampling, {wave, wave});
  const ProgramResult b = Run(sampling, {wave, wave});
  const ProgramResult c = Run(seeded, {wave, wave});
  for (const ProgramResult *r : {&a, &b, &c}) ASSERT_EQ(r->exit_status, 0) << r->err;
  EXPECT_EQ(a.out, b.out);
  EXPECT_NE(a.out, c.out);
  // The generator runs on across files: the second file's text differs from the first's.
  EXPECT_NE(testing::JsonLines(a.out)[0]["tokens"], testing::JsonLines(a.out)[1]["tokens"]);
}

// A prompt longer than the cache loses audio placeholders first; room for the prefill
// and one token is always kept, so the text is not silently empty.
TEST_F(TrelvoOfflineFunASRNanoTest, LongContextsKeepRoomForGeneration) {
  const std::string wave = Wave("a.wav", kOneTwoThree);
  const ProgramResult cut = Run({}, {wave}, {"adaptor.onnx", "llm-short.onnx"});
  ASSERT_EQ(cut.exit_status, 0) << cut.err;
  EXPECT_THAT(testing::Texts(cut.out), ElementsAre("1"));
  EXPECT_THAT(cut.err, HasSubstr("exceeds KV capacity (80). Truncating audio placeholders: "
                                 "audio_token_len=31 -> keep_audio=17 (before=49 after=13)."));
  EXPECT_THAT(cut.err, HasSubstr("The model max_total_len (80) limits total context"));
  EXPECT_THAT(cut.err, HasSubstr("GenerateText: the KV capacity (80) ended the text after 1 "
                                 "tokens"));
  // The capacity lines are steps of GenerateText.
  for (const char *line : {"Context_len (", "The model max_total_len (80)", "  3) Use a model"}) {
    EXPECT_EQ(testing::LoggingFunction(cut.err, line), "GenerateText") << line;
  }

  const ProgramResult tiny = Run({}, {wave}, {"adaptor.onnx", "llm-tiny.onnx"});
  ASSERT_EQ(tiny.exit_status, 0) << tiny.err;
  EXPECT_THAT(testing::Texts(tiny.out), ElementsAre(""));
  EXPECT_THAT(tiny.err, HasSubstr("too large for KV capacity (40) and prompts already exceed "
                                  "capacity. Falling back to keep last 39 tokens."));
}

// With "@" in the prompt the model answers " one", then "é" and "中" one byte per token:
// a token limit inside a character leaves it out of the text, with or without
// normalisation; the tokens keep one U+FFFD per byte of it.
TEST_F(TrelvoOfflineFunASRNanoTest, DropsACharacterCutByTheTokenLimit) {
  const std::string wave = Wave("a.wav", kOneTwoThree);
  struct Case {
    int max_new_tokens;
    bool itn;
    std::string text, last_token;
  };
  const std::vector<Case> cases = {
      {2, false, "one", "\uFFFD"},              // one byte of two
      {2, true, "one", "\uFFFD"},               //
      {4, false, "one\u00e9", "\uFFFD"},        // one byte of three
      {5, false, "one\u00e9", "\uFFFD\uFFFD"},  // two bytes of three
      {9, false, "one\u00e9\u4e2d", "\u4e2d"},  // no cut
  };
  for (const Case &c : cases) {
    const std::string limit = std::to_string(c.max_new_tokens);
    const ProgramResult r =
        Run({"--funasr-nano-system-prompt=@", "--funasr-nano-max-new-tokens=" + limit,
             std::string("--funasr-nano-itn=") + (c.itn ? "true" : "false")},
            {wave});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const nlohmann::json j = testing::JsonLines(r.out)[0];
    EXPECT_EQ(j["text"], c.text) << limit;
    ASSERT_FALSE(j["tokens"].empty()) << limit;
    EXPECT_EQ(j["tokens"].back(), c.last_token) << limit;
  }
}

// ONNX Runtime names the family in the lines it logs itself, here because a provider
// config file pins its threads to a CPU that does not exist.
TEST_F(TrelvoOfflineFunASRNanoTest, OnnxRuntimeLogLinesNameTheFamily) {
  const std::string config =
      File("cpu.cfg", "SessionConfig.session.intra_op_thread_affinities=1000\n");
  const ProgramResult r =
      Run({"--provider=cpu:" + config, "--num-threads=2"}, {Wave("a.wav", kOneTwoThree)});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr(":onnxruntime:funasr-nano, "));
  EXPECT_THAT(testing::Texts(r.out), ElementsAre("1 2 3"));
}

// Logits the decoder cannot use: NaN scores decode on with one warning per stream, and
// logits of batch size 0 give an empty text with the reason.
TEST_F(TrelvoOfflineFunASRNanoTest, ReportsLogitsItCannotDecode) {
  const std::string wave = Wave("a.wav", kOneTwoThree);
  const ProgramResult nan =
      Run({"--funasr-nano-max-new-tokens=3"}, {wave, wave}, {"adaptor.onnx", "llm-nan.onnx"});
  ASSERT_EQ(nan.exit_status, 0) << nan.err;
  const std::string warning = "scores that are not finite (NaN or infinity) for this stream";
  EXPECT_EQ(Occurrences(nan.err, warning), 2) << nan.err;
  EXPECT_EQ(testing::LoggingFunction(nan.err, warning), "GenerateText");

  const ProgramResult empty = Run({}, {wave}, {"adaptor.onnx", "llm-empty-batch.onnx"});
  ASSERT_EQ(empty.exit_status, 0) << empty.err;
  EXPECT_THAT(testing::Texts(empty.out), ElementsAre(""));
  EXPECT_THAT(empty.err, HasSubstr("Invalid logits shape [0,"));
}

// Under an address-space limit of 2 GiB a capacity whose decode needs more than the limit
// leaves (though its cache alone fits) is refused while loading, with the metadata key and
// the bytes needed and available; the usual one decodes.
TEST_F(TrelvoOfflineFunASRNanoTest, CapacityIsBudgetedUnderAnAddressSpaceLimit) {
  constexpr int64_t kLimitKiB = 2 << 20;
  const Networks n;
  const std::vector<std::string> models = {"--funasr-nano-encoder-adaptor=" + kModels + n.adaptor,
                                           "--funasr-nano-embedding=" + kModels + n.embedding,
                                           "--funasr-nano-tokenizer=" + kModels + n.tokenizer};
  const auto run = [&models](const std::string &llm, const std::string &wave) {
    std::vector<std::string> with_llm = models;
    with_llm.push_back("--funasr-nano-llm=" + kModels + llm);
    return testing::RunOfflineLimited(kLimitKiB, with_llm, {}, {wave});
  };
  const std::string wave = Wave("a.wav", kOneTwoThree);
  const ProgramResult usual = run("llm.onnx", wave);
  ASSERT_EQ(usual.exit_status, 0) << usual.err;
  EXPECT_THAT(testing::Texts(usual.out), ElementsAre("1 2 3"));

  const ProgramResult long_len = run("llm-long-len.onnx", wave);
  EXPECT_EQ(long_len.exit_status, 255);
  EXPECT_EQ(long_len.out, "");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      long_len.err, m,
      std::regex("LLM max_total_len \\(100000, from max_total_len\\) needs 3666400000 bytes of "
                 "memory to decode \\(a key/value cache of 505600000 bytes and the LLM's working "
                 "memory\\), but only ([0-9]+) bytes are available\n")))
      << long_len.err;
  EXPECT_LT(std::stoll(m[1]), kLimitKiB * 1024);
  EXPECT_EQ(testing::LoggingFunction(long_len.err, "LLM max_total_len (100000"),
            "SetupLlmFromSession");
}

TEST_F(TrelvoOfflineFunASRNanoTest, RefusesNetworksThatDoNotFit) {
  const std::string wave = Wave("a.wav", kOneTwoThree);
  const std::vector<std::pair<Networks, std::string>> cases = {
      {{"adaptor-zero-shift.onnx", "llm.onnx", "embedding.onnx"},
       "Invalid value 0 for 'lfr_window_shift': it must be at least 1\n"},
      // Declared width: refused at load; open width: refused at the first run.
      {{"adaptor.onnx", "llm.onnx", "embedding-narrow.onnx"},
       "The embedding output width (312) differs from the encoder adaptor's (316)\n"},
      {{"adaptor.onnx", "llm.onnx", "embedding-narrow-dynamic.onnx"},
       "The embedding output width (312) differs from the encoder adaptor's (316)\n"},
      {{"adaptor.onnx", "llm-no-cache-position.onnx", "embedding.onnx"},
       "Please use a model exported with cache_position support.\n"},
      // Metadata that the declared shapes or the memory contradict.
      {{"adaptor-wide-window.onnx"},
       "The encoder adaptor takes 560 values per stacked frame, but its metadata "
       "'lfr_window_size' (1000) times the feature dimension (80) gives 80000\n"},
      {{"adaptor.onnx", "llm-fixed-cache.onnx"},
       "LLM metadata 'max_total_len' (1024) differs from the past_key length the model "
       "declares (512)\n"},
      {{"adaptor.onnx", "llm-huge-len.onnx"},
       "LLM max_total_len (100000000, from max_total_len) needs 3666400000000 bytes of memory "
       "to decode (a key/value cache of 505600000000 bytes and the LLM's working memory), but "
       "only "},
      // Tokenizers whose chat markers the embedding could not look up.
      {{"adaptor.onnx", "llm.onnx", "embedding.onnx", "tokenizer-no-added"},
       "tokenizer-no-added has no added token <|im_start|>, which the prompt needs\n"},
      {{"adaptor.onnx", "llm.onnx", "embedding.onnx", "tokenizer-wide-ids"},
       "tokenizer-wide-ids gives <|im_start|> the id 412, beyond the LLM's vocabulary "
       "(vocab_size=311)\n"},
  };
  for (const auto &[networks, message] : cases) {
    const std::string name = networks.adaptor + " " + networks.llm + " " + networks.tokenizer;
    const ProgramResult r = Run({}, {wave}, networks);
    EXPECT_EQ(r.exit_status, 255) << name;
    EXPECT_THAT(r.err, HasSubstr(message)) << name;
    EXPECT_THAT(r.out, Not(HasSubstr("\"text\""))) << name;
  }
}

}  // namespace
}  // namespace trelvo
