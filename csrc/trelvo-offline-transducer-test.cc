// trelvo-offline run as a user runs it on a stateless transducer: generated encoder,
// decoder and joiner whose tones decode to known tokens, in both decoding methods, with
// hotword files, a language model and LODR; batches of several lengths and rates; bad
// models, token tables and LODR files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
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

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/transducer-test-models/";
const std::string kMark = "\xe2\x96\x81";  // U+2581

// 1000, 2000 and 3000 Hz are ONE, TWO and THREE; 4000 Hz is FOUR with FOR 0.1 behind it;
// 5000 Hz is <unk>.
using testing::kOneTwoThree;
const Tones kOneFour = {{0, 0.3f}, {1000, 0.3f}, {0, 0.2f}, {4000, 0.3f}, {0, 0.3f}};
const Tones kUnkTwo = {{0, 0.2f}, {5000, 0.3f}, {0, 0.2f}, {2000, 0.3f}, {0, 0.2f}};

class TrelvoOfflineTransducerTest : public testing::ProgramFilesTest {
 protected:
  // The model options of the generated networks of those names.
  static std::vector<std::string> Model(const std::string &encoder = "encoder",
                                        const std::string &decoder = "decoder",
                                        const std::string &joiner = "joiner") {
    return {"--tokens=" + kModels + "tokens.txt", "--encoder=" + kModels + encoder + ".onnx",
            "--decoder=" + kModels + decoder + ".onnx", "--joiner=" + kModels + joiner + ".onnx"};
  }

  static ProgramResult Run(std::vector<std::string> args, const std::vector<std::string> &more) {
    return testing::RunOffline(std::move(args), more, {});
  }

  // The texts printed for `waves` with `options` (exit status 0 expected).
  std::vector<std::string> Texts(const std::vector<std::string> &options,
                                 const std::vector<std::string> &waves) {
    const ProgramResult r = Run(options, waves);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return testing::Texts(r.out);
  }

  static std::vector<std::string> Beam(std::vector<std::string> options) {
    options.push_back("--decoding-method=modified_beam_search");
    return options;
  }
};

// Both decoding methods give the tones' tokens with timestamps near the tone onsets and
// per-token log-probabilities; the batch holds waves of other lengths and rates.
TEST_F(TrelvoOfflineTransducerTest, BothMethodsTranscribeABatch) {
  const std::vector<std::string> waves = {Wave("a.wav", kOneTwoThree), Wave("b.wav", kUnkTwo),
                                          Wave("c.wav", kOneTwoThree, 8000)};
  for (const std::string method : {"greedy_search", "modified_beam_search"}) {
    std::vector<std::string> options = Model();
    options.push_back("--decoding-method=" + method);
    const ProgramResult r = Run(options, waves);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("decoding method: " + method));
    const auto results = testing::JsonLines(r.out);
    ASSERT_EQ(results.size(), 3u) << r.out;
    for (const size_t i : {0, 2}) {
      const auto &j = results[i];
      EXPECT_EQ(j["text"], "ONE TWO THREE") << method << i;
      EXPECT_THAT(j["tokens"].get<std::vector<std::string>>(),
                  ElementsAre(" ONE", " TWO", " THREE"));
      const auto timestamps = j["timestamps"].get<std::vector<float>>();
      const std::vector<float> onsets = testing::Onsets(kOneTwoThree);
      ASSERT_EQ(timestamps.size(), 3u);
      for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(timestamps[k], onsets[k], 0.06) << method;
      const auto log_probs = j["ys_log_probs"].get<std::vector<float>>();
      ASSERT_EQ(log_probs.size(), 3u);
      for (const float p : log_probs) EXPECT_NEAR(p, 0, 0.05) << method;
    }
    EXPECT_EQ(results[1]["text"], "TWO") << method;  // <unk> is not emitted
  }
}

// A long wave among short ones in one call, with both decoding methods: batched by
// length, every wave still gets, in the command line's order, the line it gets alone.
TEST_F(TrelvoOfflineTransducerTest, WavesOfMixedLengthsGetTheirResultsAlone) {
  const std::vector<std::string> waves = {Wave("a.wav", kUnkTwo),
                                          Wave("long.wav", testing::Repeated(kOneTwoThree, 12)),
                                          Wave("b.wav", kOneFour), Wave("c.wav", kOneTwoThree)};
  for (const std::vector<std::string> &options : {Model(), Beam(Model())}) {
    SCOPED_TRACE(options.back());
    testing::ExpectEveryWaveAsAlone(
        [&options](const std::vector<std::string> &w) { return Run(options, w); }, waves);
  }
}

// The metadata of the encoder ("model_type" brantel2) picks the recognizer, or the
// model-type option does for networks without it (int32 lengths and tokens).
TEST_F(TrelvoOfflineTransducerTest, ModelTypeOptionOrEncoderMetadata) {
  const std::string wave = Wave("a.wav", kOneTwoThree);
  EXPECT_THAT(Texts(Model(), {wave}), ElementsAre("ONE TWO THREE"));
  std::vector<std::string> int32 = Model("encoder-int32", "decoder-int32");
  int32.push_back("--model-type=transducer");
  EXPECT_THAT(Texts(int32, {wave}), ElementsAre("ONE TWO THREE"));
  EXPECT_THAT(Texts(Beam(int32), {wave}), ElementsAre("ONE TWO THREE"));
}

// Without --model-type the encoder's metadata is probed: a file that is not a model, a
// large file of zeros too, is refused at once with ONNX Runtime's reason on one line.
TEST_F(TrelvoOfflineTransducerTest, ProbeOfFilesThatAreNotModels) {
  const std::string wave = Wave("a.wav", kOneTwoThree);
  const std::string zeros = File("zeros.onnx", "");
  std::filesystem::resize_file(zeros, uint64_t{4} << 30);
  for (const std::string &encoder : {File("text.onnx", "not a model\n"), zeros}) {
    std::vector<std::string> options = Model();
    options[1] = "--encoder=" + encoder;
    const ProgramResult r = Run(options, {wave});
    EXPECT_EQ(r.exit_status, 255) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Caught exception: Load model from " + encoder +
                                 " failed:Protobuf parsing failed.\n"));
    EXPECT_EQ(r.out, "");
  }
}

// The near tie FOUR / FOR: one path is greedy search; a hotword turns it when its bonus
// exceeds the 0.1 between them (from the line, or the default score).
TEST_F(TrelvoOfflineTransducerTest, HotwordFileTurnsANearTie) {
  const std::string wave = Wave("tie.wav", kOneFour);
  EXPECT_THAT(Texts(Model(), {wave}), ElementsAre("ONE FOUR"));
  std::vector<std::string> one_path = Beam(Model());
  one_path.push_back("--max-active-paths=1");
  EXPECT_THAT(Texts(one_path, {wave}), ElementsAre("ONE FOUR"));

  const struct {
    std::string hotwords;
    std::vector<std::string> options;
    std::string text;
  } cases[] = {
      {kMark + "FOR\n", {}, "ONE FOR"},
      {kMark + "FOR :0.05\n", {}, "ONE FOUR"},
      {kMark + "FOR\n", {"--hotwords-score=0.05"}, "ONE FOUR"},
      {kMark + "TWO :3\n" + kMark + "FOR :0.5\n", {"--hotwords-score=0.05"}, "ONE FOR"},
      // Words split by the BPE vocabulary.
      {"FOR\n", {"--modeling-unit=bpe", "--bpe-vocab=" + kModels + "bpe.vocab"}, "ONE FOR"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> options = Beam(Model());
    options.push_back("--hotwords-file=" + File("hotwords.txt", c.hotwords));
    options.insert(options.end(), c.options.begin(), c.options.end());
    EXPECT_THAT(Texts(options, {wave}), ElementsAre(c.text)) << c.hotwords;
  }
}

// A hotword file of many lines of words that are not tokens: 20 lines of the log name
// them, one more gives the totals; the phrase that encodes still turns the tie.
TEST_F(TrelvoOfflineTransducerTest, UnknownHotwordTokensAreLoggedWithinAFewLines) {
  std::string hotwords = kMark + "FOR\n";
  for (int32_t i = 0; i < 1000; ++i) hotwords += "a b c\n";
  std::vector<std::string> options = Beam(Model());
  options.push_back("--hotwords-file=" + File("hotwords.txt", hotwords));
  const ProgramResult r = Run(options, {Wave("tie.wav", kOneFour)});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(testing::Texts(r.out), ElementsAre("ONE FOR"));
  EXPECT_EQ(testing::CountOf(r.err,
                             "Cannot find ID for 3 tokens at line: a b c. (Hint: Check the "
                             "tokens.txt see if these are in it: a b c)\n"),
            20);
  EXPECT_THAT(r.err, HasSubstr("980 more lines on hotword problems are not logged. In all: 3000 "
                               "tokens in 1000 hotword lines are not in the token table, 0 "
                               "boosting scores are invalid\n"));
  EXPECT_THAT(r.err, HasSubstr("Failed to encode some hotwords"));
  EXPECT_LT(r.err.size(), 20000u);  // a line per hotword line would be over 100,000 bytes
}

// One hotword phrase of 200,000 tokens: its graph is a chain of states as deep, built and
// freed without running out of stack, and the line of every wave is printed.
TEST_F(TrelvoOfflineTransducerTest, HotwordPhraseOfManyTokensKeepsTheOutput) {
  std::string phrase;
  for (int32_t i = 0; i < 200000; ++i) phrase += kMark + (i % 2 ? "TWO " : "ONE ");
  std::vector<std::string> options = Beam(Model());
  options.push_back("--hotwords-file=" + File("hotwords.txt", phrase + "\n"));
  EXPECT_THAT(Texts(options, {Wave("a.wav", kOneTwoThree), Wave("b.wav", kOneFour)}),
              ElementsAre("ONE TWO THREE", "ONE FOUR"));
}

// The LM prefers FOR and turns the tie; LODR, a bigram that prefers FOR as well, subtracted
// (negative scale), turns it back. A LODR FST whose back-off arcs form a cycle still ends.
TEST_F(TrelvoOfflineTransducerTest, LanguageModelAndLodr) {
  const std::string wave = Wave("tie.wav", kOneFour);
  std::vector<std::string> lm = Beam(Model());
  lm.push_back("--lm=" + kModels + "lm.onnx");
  EXPECT_THAT(Texts(lm, {wave}), ElementsAre("ONE FOR"));

  for (const std::string fst : {"lodr.fst", "lodr-cycle.fst"}) {
    std::vector<std::string> lodr = lm;
    lodr.push_back("--lodr-fst=" + kModels + fst);
    lodr.push_back("--lodr-scale=-0.5");
    EXPECT_THAT(Texts(lodr, {wave}), ElementsAre(fst == "lodr.fst" ? "ONE FOUR" : "ONE FOR"));
  }
}

// A joiner whose scores are NaN: both methods log one warning for each wave.
TEST_F(TrelvoOfflineTransducerTest, ScoresThatAreNotFiniteAreLoggedOncePerWave) {
  const std::vector<std::string> waves = {Wave("a.wav", kOneTwoThree), Wave("b.wav", kOneFour)};
  for (const std::vector<std::string> &options :
       {Model("encoder", "decoder", "joiner-nan"),
        Beam(Model("encoder", "decoder", "joiner-nan"))}) {
    const ProgramResult r = Run(options, waves);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(testing::JsonLines(r.out).size(), 2u);
    int32_t warnings = 0;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
      warnings += line.find("scores that are not finite (NaN or infinity)") != std::string::npos;
    }
    EXPECT_EQ(warnings, 2) << options.back() << r.err;
  }
}

// A joiner wider than tokens.txt: the missing id is logged and skipped.
TEST_F(TrelvoOfflineTransducerTest, TokenIdMissingFromTheTableIsSkipped) {
  std::vector<std::string> options = Model();
  options[0] = "--tokens=" + File("tokens.txt", "<blk> 0\n<unk> 1\n" + kMark + "ONE 2\n");
  const ProgramResult r = Run(options, {Wave("a.wav", kOneTwoThree)});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Token id 3 is not in tokens.txt. Skip it"));
  const auto results = testing::JsonLines(r.out);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["text"], "ONE");
  EXPECT_EQ(results[0]["timestamps"].size(), 1u);
}

TEST_F(TrelvoOfflineTransducerTest, BadModelsAndFilesEndWithOneFatalLine) {
  const std::string wave = Wave("a.wav", kOneFour);
  const std::string garbage = File("garbage.fst", "not an fst\n");
  const struct {
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {Model("encoder-float-lengths"),
       "offline transducer encoder input 1 should be int32 or int64. Given 1\n"},
      {Model("encoder", "decoder-context-size-0"), "context_size 0\n"},
      {Model("encoder", "decoder-context-size-3"),
       "context_size in the decoder metadata is 3 but the decoder's input 0 takes 2 tokens\n"},
      {Model("encoder", "decoder-context-size-1e8"),
       "context_size in the decoder metadata must be at most 64. Given 100000000\n"},
      {Model("encoder", "decoder", "joiner-wide"),
       "The joiner gives 8 scores per frame but vocab_size in the decoder metadata is 7\n"},
      {Model("encoder", "decoder", "joiner-dynamic-wide"),
       "Caught exception: The transducer joiner gives 8 scores per frame; vocab_size is 7\n"},
      {Beam({"--lm=" + kModels + "lm.onnx", "--lodr-fst=" + garbage}),
       "Failed to load LODR FST from: " + garbage + ". Error: "},
      {Beam({"--lm=" + kModels + "lm.onnx", "--lodr-fst=" + kModels + "lodr-chain-65.fst"}),
       "has a chain of more than 64 back-off arcs from state 0"},
      {{"--decoding-method=beam_search"}, "Unsupported decoding method: beam_search\n"},
      {Beam({"--max-active-paths=2147483647"}),
       "--max-active-paths must be at most 1000. Given: 2147483647\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> options = Model();
    if (c.options[0].rfind("--tokens=", 0) == 0) options.clear();
    options.insert(options.end(), c.options.begin(), c.options.end());
    options.push_back("--model-type=transducer");  // some encoders have no metadata
    const ProgramResult r = Run(options, {wave});
    EXPECT_EQ(r.exit_status, 255) << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_THAT(r.err, Not(HasSubstr("terminate called"))) << c.message;
  }
}

}  // namespace
}  // namespace trelvo
