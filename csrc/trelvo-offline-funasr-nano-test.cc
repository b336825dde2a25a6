// trelvo-offline run as a user runs it with FunASR-nano: generated encoder adaptor,
// embedding and language model (also in float16, with a fixed mask length and with
// external weights), wave files of tones, the prompt options, sampling, the capacity
// limits and the refusal of networks that do not fit together.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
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
};

class TrelvoOfflineFunASRNanoTest : public testing::ProgramFilesTest {
 protected:
  static ProgramResult Run(const std::vector<std::string> &args,
                           const std::vector<std::string> &waves, const Networks &n = {}) {
    return testing::RunOffline(
        {"--funasr-nano-encoder-adaptor=" + kModels + n.adaptor,
         "--funasr-nano-llm=" + kModels + n.llm, "--funasr-nano-embedding=" + kModels + n.embedding,
         "--funasr-nano-tokenizer=" + kModels + "tokenizer"},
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
  };
  for (const auto &[networks, message] : cases) {
    const ProgramResult r = Run({}, {wave}, networks);
    EXPECT_EQ(r.exit_status, 255) << networks.embedding;
    EXPECT_THAT(r.err, HasSubstr(message)) << networks.embedding;
    EXPECT_THAT(r.out, Not(HasSubstr("\"text\""))) << networks.embedding;
  }
}

}  // namespace
}  // namespace trelvo
