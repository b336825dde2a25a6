// trelvo-offline run as a user runs it on NeMo transducer and TDT models: a tokens file, the
// three generated networks and wave files of tones whose transcript the models make known
// (1000, 2000, 3000 and 4000 Hz are "one", "two", "three" and "four"), with both decoding
// methods, length rewards, hotwords, bad token tables and bad models.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "testing/offline-output.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProgramResult;
using testing::Tones;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/nemo-transducer-test-models/";

using testing::kOneTwoThree;
using testing::kTwoOne;
const Tones kFour = {{0, 0.2f}, {4000, 0.3f}, {0, 0.2f}};
// A hotwords file of the token "for", which 4000 Hz scores a little below "four".
const char kForHotword[] =
    "\xe2\x96\x81"
    "for\n";

// The three network options of a model.
std::vector<std::string> Networks(const std::string &encoder, const std::string &joiner,
                                  const std::string &decoder = "decoder") {
  return {"--encoder=" + kModels + encoder + ".onnx", "--decoder=" + kModels + decoder + ".onnx",
          "--joiner=" + kModels + joiner + ".onnx"};
}

std::vector<std::string> With(std::vector<std::string> args, const std::string &arg) {
  args.push_back(arg);
  return args;
}

const std::vector<std::string> kMethods = {"greedy_search", "modified_beam_search"};

class TrelvoOfflineNeMoTransducerTest : public testing::ProgramFilesTest {
 protected:
  // trelvo-offline with one thread, the generated tokens (unless `args` name others) and
  // `args`.
  static ProgramResult Run(std::vector<std::string> args) {
    bool has_tokens = false;
    for (const std::string &a : args) has_tokens = has_tokens || a.rfind("--tokens=", 0) == 0;
    if (!has_tokens) args.insert(args.begin(), "--tokens=" + kModels + "tokens.txt");
    return testing::RunOffline(std::move(args), {}, {});
  }

  // The JSON results of a run that must succeed.
  static std::vector<nlohmann::json> Results(const ProgramResult &r) {
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return testing::JsonLines(r.out);
  }
};

TEST_F(TrelvoOfflineNeMoTransducerTest, EveryKindTranscribesWithBothMethods) {
  const struct {
    std::string name;
    std::vector<std::string> args;
    bool tdt;
  } cases[] = {
      {"rnnt", Networks("rnnt-encoder", "rnnt-joiner"), false},
      // The encoder's "model_type" metadata chooses the recognizer.
      {"rnnt by metadata", Networks("rnnt-encoder", "rnnt-joiner"), false},
      // 128 mel bins from the metadata; every other frame visited (duration 2).
      {"tdt", Networks("tdt-encoder", "tdt-joiner"), true},
      // 64 bins up to 8000 Hz, whatever "feat_dim" says.
      {"giga am", Networks("giga-am-encoder", "giga-am-joiner"), false},
  };
  const std::string a = Wave("a.wav", kOneTwoThree);
  const std::string b = Wave("b.wav", kTwoOne, 48000);
  for (const auto &c : cases) {
    for (const std::string method : {"greedy_search", "modified_beam_search"}) {
      SCOPED_TRACE(c.name + " " + method);
      std::vector<std::string> args = c.args;
      if (c.name != "rnnt by metadata") args.push_back("--model-type=nemo_transducer");
      args.insert(args.end(), {"--decoding-method=" + method, a, b});
      const std::vector<nlohmann::json> results = Results(Run(args));
      ASSERT_EQ(results.size(), 2u);
      // 0.04 s per encoder frame; a TDT model looks at every other one.
      const float tolerance = c.tdt ? 0.12f : 0.08f;
      testing::ExpectTranscript(results[0], "one two three", kOneTwoThree, tolerance);
      testing::ExpectTranscript(results[1], "two one", kTwoOne, tolerance);
      for (const auto &j : results) {
        const auto durations = j["durations"].get<std::vector<float>>();
        if (!c.tdt) {
          EXPECT_TRUE(durations.empty());
          continue;
        }
        EXPECT_THAT(durations, Each(::testing::FloatEq(0.08f)));
        for (float t : j["timestamps"].get<std::vector<float>>()) {
          EXPECT_NEAR(std::remainder(t, 0.08f), 0, 1e-4) << t;
        }
      }
    }
  }
}

// A long wave among short ones in one call, RNN-T and TDT, with both decoding methods:
// batched by length, every wave still gets, in the command line's order, the line it gets
// alone.
TEST_F(TrelvoOfflineNeMoTransducerTest, WavesOfMixedLengthsGetTheirResultsAlone) {
  const std::vector<std::string> waves = {Wave("a.wav", kTwoOne),
                                          Wave("long.wav", testing::Repeated(kOneTwoThree, 12)),
                                          Wave("b.wav", kFour), Wave("c.wav", kOneTwoThree)};
  for (const std::string kind : {"rnnt", "tdt"}) {
    for (const std::string method : {"greedy_search", "modified_beam_search"}) {
      SCOPED_TRACE(kind + " " + method);
      std::vector<std::string> options = Networks(kind + "-encoder", kind + "-joiner");
      options.insert(options.end(),
                     {"--model-type=nemo_transducer", "--decoding-method=" + method});
      testing::ExpectEveryWaveAsAlone(
          [&options](const std::vector<std::string> &w) {
            std::vector<std::string> args = options;
            args.insert(args.end(), w.begin(), w.end());
            return Run(args);
          },
          waves);
    }
  }
}

// Networks exported for one path (every axis fixed, a batch of 1) get their rows one at a
// time, and the lines are byte for byte those of the same networks with a dynamic batch:
// both searches, 1 and 4 paths, hotwords and a length reward, waves of different lengths
// in one call.
TEST_F(TrelvoOfflineNeMoTransducerTest, NetworksOfOneRowGiveTheLinesOfBatchedOnes) {
  const std::vector<std::string> waves = {Wave("a.wav", kOneTwoThree),
                                          Wave("long.wav", testing::Repeated(kOneTwoThree, 4)),
                                          Wave("four.wav", kFour), Wave("b.wav", kTwoOne)};
  const std::string hotwords = File("hotwords.txt", kForHotword);
  std::vector<std::vector<std::string>> settings = {{"--decoding-method=greedy_search"}};
  for (const std::string paths : {"1", "4"}) {
    const std::vector<std::string> beam = {"--decoding-method=modified_beam_search",
                                           "--max-active-paths=" + paths};
    settings.push_back(beam);
    settings.push_back(With(With(beam, "--hotwords-file=" + hotwords), "--length-reward=0.5"));
  }
  for (const std::string kind : {"rnnt", "tdt"}) {
    for (const auto &setting : settings) {
      SCOPED_TRACE(kind + " " + ::testing::PrintToString(setting));
      const auto run = [&](const std::string &variant) {
        std::vector<std::string> args =
            Networks(kind + "-encoder", kind + "-joiner" + variant, "decoder" + variant);
        args.push_back("--model-type=nemo_transducer");
        args.insert(args.end(), setting.begin(), setting.end());
        args.insert(args.end(), waves.begin(), waves.end());
        return Run(args);
      };
      const ProgramResult batched = run("");
      const ProgramResult one_row = run("-batch1");
      EXPECT_EQ(Results(batched).size(), waves.size());
      EXPECT_EQ(one_row.exit_status, 0) << one_row.err;
      EXPECT_EQ(one_row.out, batched.out);
    }
  }
}

TEST_F(TrelvoOfflineNeMoTransducerTest, LengthsPastTheEncoderOutputAreCutToIt) {
  // The encoder claims 50 frames more than it gives.
  const std::string wave = Wave("a.wav", kOneTwoThree);
  for (const std::string method : {"greedy_search", "modified_beam_search"}) {
    std::vector<std::string> args = Networks("rnnt-encoder-long-lengths", "rnnt-joiner");
    args.insert(args.end(), {"--decoding-method=" + method, wave});
    const auto results = Results(Run(args));
    ASSERT_EQ(results.size(), 1u);
    testing::ExpectTranscript(results[0], "one two three", kOneTwoThree, 0.08f);
  }
}

TEST_F(TrelvoOfflineNeMoTransducerTest, TenTokensOnAFrameMoveTheSearchOn) {
  // A joiner whose blank never wins: ten tokens on each of the three encoder frames of
  // 0.1 s (ten feature frames).
  const std::string wave = Wave("short.wav", {{0, 0.1f}});
  for (const std::string method : {"greedy_search", "modified_beam_search"}) {
    std::vector<std::string> args = Networks("rnnt-encoder", "rnnt-joiner-no-blank");
    args.insert(args.end(), {"--decoding-method=" + method, wave});
    const auto results = Results(Run(args));
    ASSERT_EQ(results.size(), 1u);
    std::map<float, int> per_frame;
    for (float t : results[0]["timestamps"].get<std::vector<float>>()) ++per_frame[t];
    EXPECT_EQ(per_frame.size(), 3u) << method;
    for (const auto &[t, count] : per_frame) EXPECT_EQ(count, 10) << method << " " << t;
  }
}

TEST_F(TrelvoOfflineNeMoTransducerTest, LengthRewardChangesTheBeamResult) {
  const std::string wave = Wave("a.wav", kOneTwoThree);
  const auto run = [&wave](const std::string &reward) {
    std::vector<std::string> args = Networks("rnnt-encoder", "rnnt-joiner");
    args.push_back("--decoding-method=modified_beam_search");
    if (!reward.empty()) args.push_back("--length-reward=" + reward);
    args.push_back(wave);
    return Run(args);
  };
  const auto plain = Results(run(""));
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0]["text"], "one two three");

  // Emitting in silence pays once a token earns more than its deficit against the blank.
  const auto rewarded = Results(run("15"));
  ASSERT_EQ(rewarded.size(), 1u);
  EXPECT_GT(rewarded[0]["tokens"].size(), 20u);

  // Not a finite number: logged, and no reward.
  const ProgramResult r = run("nan");
  EXPECT_THAT(r.err, HasSubstr("length_reward must be a finite number. Given: nan. Using 0"));
  EXPECT_EQ(Results(r), plain);
}

TEST_F(TrelvoOfflineNeMoTransducerTest, HotwordsTurnANearTie) {
  // 4000 Hz scores "four" a little above "for".
  const std::string wave = Wave("four.wav", kFour);
  const std::string hotwords = File("hotwords.txt", kForHotword);
  const auto text = [&wave](const std::vector<std::string> &options) {
    std::vector<std::string> args = Networks("rnnt-encoder", "rnnt-joiner");
    args.push_back("--decoding-method=modified_beam_search");
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(wave);
    const auto results = Results(Run(args));
    return results.empty() ? nlohmann::json() : results[0]["text"];
  };
  EXPECT_EQ(text({}), "four");
  EXPECT_EQ(text({"--hotwords-file=" + hotwords}), "for");
  // A hotword score of 0.1 ranks "for" higher, but its bonus does not outweigh the gap.
  EXPECT_EQ(text({"--hotwords-file=" + hotwords, "--hotwords-score=0.1"}), "four");
}

TEST_F(TrelvoOfflineNeMoTransducerTest, ModelsAndTokenTablesThatDoNotFitEndWithOneLine) {
  const std::vector<std::string> rnnt = Networks("rnnt-encoder", "rnnt-joiner");
  const std::string wave = Wave("a.wav", kOneTwoThree);
  const std::string table =
      "\xe2\x96\x81one 0\n\xe2\x96\x81two 1\n\xe2\x96\x81three 2\n"
      "\xe2\x96\x81"
      "four 3\n\xe2\x96\x81"
      "for 4\n";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{rnnt[0], rnnt[1], rnnt[2], "--tokens=" + File("no-blank.txt", table + "<b> 5\n")},
       "tokens.txt does not include the blank token <blk>"},
      {{rnnt[0], rnnt[1], rnnt[2], "--tokens=" + File("first.txt", "<blk> 0\n")},
       "<blk> is not the last token!"},
      {{rnnt[0], rnnt[1], rnnt[2], "--tokens=" + File("short.txt", "\xe2\x96\x81one 0\n<blk> 5\n")},
       "number of lines in tokens.txt 2 != 6 (vocab_size)"},
      {With(Networks("tdt-encoder", "tdt-joiner-one-duration"),
            "--decoding-method=modified_beam_search"),
       "modified_beam_search needs a TDT model of at least 2 durations. Given: 1"},
      {Networks("rnnt-encoder-no-vocab", "rnnt-joiner"),
       "'vocab_size' does not exist in the metadata"},
      // Sizes that would overflow or allocate gigabytes, and a state width that is not the
      // decoder's.
      {Networks("rnnt-encoder-huge-vocab", "rnnt-joiner"),
       "Invalid value 2147483647 for 'vocab_size': at most 16777215 is supported"},
      {Networks("rnnt-encoder-huge-layers", "rnnt-joiner"),
       "Invalid value 100000000 for 'pred_rnn_layers': at most 65536 is supported"},
      {Networks("rnnt-encoder-huge-hidden", "rnnt-joiner"),
       "Invalid value 100000000 for 'pred_hidden': at most 65536 is supported"},
      {Networks("rnnt-encoder-huge-feat-dim", "rnnt-joiner"),
       "Invalid value 2147483647 for 'feat_dim': at most 4096 is supported"},
      {Networks("rnnt-encoder-wrong-hidden", "rnnt-joiner"),
       "Invalid value 16 for 'pred_hidden': the decoder's input 'states.1' has 8"},
      // A state without layers or width; the decoder's layer axis is dynamic.
      {Networks("rnnt-encoder-zero-layers", "rnnt-joiner"),
       "Invalid value 0 for 'pred_rnn_layers': it must be at least 1"},
      {Networks("rnnt-encoder-zero-hidden", "rnnt-joiner"),
       "Invalid value 0 for 'pred_hidden': it must be at least 1"},
      {{rnnt[0], rnnt[1], rnnt[2], "--decoding-method=beam_search"},
       "Unsupported decoding method: beam_search"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--model-type=nemo_transducer", wave});
    const ProgramResult r = Run(args);
    EXPECT_EQ(r.exit_status, 255) << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_THAT(r.err, Not(HasSubstr("Caught exception")));
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(TrelvoOfflineNeMoTransducerTest, NetworksThatLieWhileDecodingEndWithOneLine) {
  const std::string wave = Wave("a.wav", kOneTwoThree);
  const struct {
    std::vector<std::string> networks;
    std::string message;
  } cases[] = {
      {Networks("rnnt-encoder", "rnnt-joiner-no-rows"),
       "The joiner '" + kModels +
           "rnnt-joiner-no-rows.onnx' must give 6 float scores for each "
           "of 1 rows. Given: shape [0, 1, 1, 6]"},
      {Networks("rnnt-encoder", "rnnt-joiner", "decoder-wide-states"),
       "The state output 2 of '" + kModels +
           "decoder-wide-states.onnx' is a tensor of element "
           "type 1 and shape [2, 1, 16]; expected float [2, 1, 8]"},
  };
  for (const auto &c : cases) {
    for (const std::string &method : kMethods) {
      SCOPED_TRACE(method);
      std::vector<std::string> args = c.networks;
      args.insert(args.end(), {"--decoding-method=" + method, wave});
      const ProgramResult r = Run(args);
      EXPECT_EQ(r.exit_status, 255);
      EXPECT_THAT(r.err, HasSubstr(c.message));
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST_F(TrelvoOfflineNeMoTransducerTest, ScoresThatAreNotFiniteAreReportedOncePerWave) {
  const std::string a = Wave("a.wav", kOneTwoThree);
  const std::string b = Wave("b.wav", kTwoOne);
  for (const std::string &method : kMethods) {
    std::vector<std::string> args = Networks("rnnt-encoder", "rnnt-joiner-nan");
    args.insert(args.end(), {"--decoding-method=" + method, a, b});
    const ProgramResult r = Run(args);
    EXPECT_EQ(Results(r).size(), 2u) << method;
    size_t warnings = 0;
    for (size_t at = r.err.find("not finite"); at != std::string::npos;
         at = r.err.find("not finite", at + 1)) {
      ++warnings;
    }
    EXPECT_EQ(warnings, 2u) << method << "\n" << r.err;
  }
}

TEST_F(TrelvoOfflineNeMoTransducerTest, EmptyWaveTextPassesTheTextStages) {
  // A wave of no samples has no frame; its empty text still goes through the rule FST,
  // which rewrites "" to "X".
  const std::string empty = Wave("empty.wav", {});
  for (const std::string &method : kMethods) {
    std::vector<std::string> args = Networks("rnnt-encoder", "rnnt-joiner");
    args.insert(args.end(), {"--decoding-method=" + method,
                             "--rule-fsts=" + kModels + "empty-to-x.fst", empty});
    const std::vector<nlohmann::json> results = Results(Run(args));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["text"], "X") << method;
    EXPECT_TRUE(results[0]["tokens"].empty());
  }
}

TEST_F(TrelvoOfflineNeMoTransducerTest, GreedySearchRunsATdtModelOfOneDuration) {
  // Duration 0 only: tokens stay on their frame, blanks move one frame on.
  std::vector<std::string> args = Networks("tdt-encoder", "tdt-joiner-one-duration");
  args.insert(args.end(), {"--decoding-method=greedy_search", Wave("a.wav", kOneTwoThree)});
  const std::vector<nlohmann::json> results = Results(Run(args));
  ASSERT_EQ(results.size(), 1u);
  testing::ExpectTranscript(results[0], "one two three", kOneTwoThree, 0.08f);
  EXPECT_THAT(results[0]["durations"].get<std::vector<float>>(), Each(0.0f));
}

}  // namespace
}  // namespace trelvo
