// trelvo-offline run as a user runs it on each CTC family: a tokens file, a generated model
// and wave files of tones whose transcript the model makes known; batches of several
// lengths, other sample rates, bad token tables and bad models.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "testing/offline-output.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProgramResult;
using testing::Tones;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/ctc-test-models/";
const std::string kGraphs = std::string(TRELVO_TEST_MODELS_DIR) + "/vorn-decoder-test-graphs/";

// The models map 1000, 2000 and 3000 Hz to the tokens "one", "two" and "three".
using testing::kOneTwoThree;
using testing::kThreeThree;
using testing::kTwoOne;

class TrelvoOfflineCtcTest : public testing::ProgramFilesTest {
 protected:
  std::string Tokens(const std::string &text) {
    return File("tokens-" + std::to_string(++files_) + ".txt", text);
  }

  static ProgramResult Run(std::vector<std::string> args) {
    return testing::RunOffline(std::move(args), {}, {});
  }

  // The JSON objects of standard output, one per line.
  static std::vector<nlohmann::json> Results(const ProgramResult &r) {
    return testing::JsonLines(r.out);
  }

  int files_ = 0;
};

// Checks one result (testing::ExpectTranscript); CTC results carry no words.
void ExpectTranscript(const nlohmann::json &j, const std::string &text, const Tones &tones) {
  testing::ExpectTranscript(j, text, tones);
  EXPECT_TRUE(j["words"].empty());
}

struct FamilyCase {
  std::string name;
  std::vector<std::string> args;            // the model options
  int32_t rate;                             // the configured sample rate
  std::string three_three = "three three";  // transcripts of kThreeThree and kTwoOne
  std::string two_one = "two one";
};

// Every family, one run each: three waves of different lengths, the last at another
// sample rate, decoded in one call (a padded batch where the model takes batches).
TEST_F(TrelvoOfflineCtcTest, EveryFamilyTranscribesToneWaves) {
  const std::string m = kModels;
  const std::vector<FamilyCase> cases = {
      {"fire red asr ctc", {"--fire-red-asr-ctc=" + m + "fire-red-asr-ctc.onnx"}, 16000},
      {"wenet ctc", {"--wenet-ctc-model=" + m + "wenet-ctc.onnx"}, 16000},
      {"dolphin", {"--dolphin-model=" + m + "dolphin.onnx"}, 16000},
      {"brantel ctc", {"--brantel-ctc-model=" + m + "brantel-ctc.onnx"}, 16000},
      {"medasr", {"--medasr=" + m + "medasr-ctc.onnx"}, 16000},
      {"nemo ctc", {"--nemo-ctc-model=" + m + "nemo-ctc.onnx"}, 16000},
      {"nemo ctc giga am", {"--nemo-ctc-model=" + m + "nemo-ctc-giga-am.onnx"}, 16000},
      {"tdnn",
       {"--tdnn-model=" + m + "tdnn-ctc.onnx", "--sample-rate=8000", "--feat-dim=23"},
       8000},
      // Found through the model's "model_type" metadata.
      {"telespeech",
       {"--telespeech-ctc=" + m + "telespeech-ctc.onnx"},
       16000,
       "one two",
       "one two"},
      {"telespeech by model type",
       {"--telespeech-ctc=" + m + "telespeech-ctc.onnx", "--model-type=telespeech_ctc"},
       16000,
       "one two",
       "one two"},
      {"omnilingual", {"--omnilingual-asr-model=" + m + "omnilingual-ctc.onnx"}, 16000},
  };
  for (const FamilyCase &c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t other_rate = c.rate == 16000 ? 48000 : 16000;
    std::vector<std::string> args = c.args;
    args.push_back("--tokens=" + m + "tokens.txt");
    args.push_back(Wave("a.wav", kOneTwoThree, c.rate));
    args.push_back(Wave("b.wav", kThreeThree, c.rate));
    args.push_back(Wave("c.wav", kTwoOne, other_rate));
    const ProgramResult r = Run(args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("in_sample_rate: " + std::to_string(other_rate)));
    const std::vector<nlohmann::json> results = Results(r);
    ASSERT_EQ(results.size(), 3U) << r.out;
    ExpectTranscript(results[0], "one two three", kOneTwoThree);
    ExpectTranscript(results[1], c.three_three, kThreeThree);
    ExpectTranscript(results[2], c.two_one, kTwoOne);
  }
}

// A long wave among short ones (and one without frames) in one call: the recognizer
// batches them by length, and every wave still gets, in the command line's order, the line
// it gets alone; with features read channels first (NeMo) and channels last (WeNet).
TEST_F(TrelvoOfflineCtcTest, WavesOfMixedLengthsGetTheirResultsAlone) {
  const std::vector<std::string> waves = {
      Wave("a.wav", kTwoOne, 16000), Wave("long.wav", testing::Repeated(kOneTwoThree, 12), 16000),
      Wave("tiny.wav", {{1000, 50 / 16000.0f}}, 16000), Wave("b.wav", kThreeThree, 16000),
      Wave("c.wav", kOneTwoThree, 16000)};
  for (const std::string &model : {"--nemo-ctc-model=" + kModels + "nemo-ctc.onnx",
                                   "--wenet-ctc-model=" + kModels + "wenet-ctc.onnx"}) {
    SCOPED_TRACE(model);
    testing::ExpectEveryWaveAsAlone(
        [&model](const std::vector<std::string> &w) {
          std::vector<std::string> args = {model, "--tokens=" + kModels + "tokens.txt"};
          args.insert(args.end(), w.begin(), w.end());
          return Run(args);
        },
        waves);
  }
}

TEST_F(TrelvoOfflineCtcTest, DecodingGraphGivesWordsWhateverTheDecodingMethod) {
  // Graph tokens: one (1) and two (2); word 1 is "one two", word 2 "two one".
  const Tones tones = {{0, 0.2f},    {1000, 0.3f}, {0, 0.2f},    {2000, 0.3f}, {0, 0.2f},
                       {2000, 0.3f}, {0, 0.2f},    {1000, 0.3f}, {0, 0.2f}};
  for (const std::string method : {"greedy_search", "modified_beam_search"}) {
    const ProgramResult r =
        Run({"--nemo-ctc-model=" + kModels + "nemo-ctc.onnx", "--tokens=" + kModels + "tokens.txt",
             "--ctc.graph=" + kGraphs + "hlg.fst", "--decoding-method=" + method,
             Wave("a.wav", tones, 16000)});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto results = Results(r);
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0]["text"], "one two two one");
    EXPECT_EQ(results[0]["words"].get<std::vector<int>>(), std::vector<int>({1, 2}));
  }
}

// Greedy search and the decoding graph, over a padded batch of two waves.
TEST_F(TrelvoOfflineCtcTest, WarnsOncePerStreamWhenScoresAreNotFinite) {
  const std::vector<std::string> waves = {Wave("a.wav", kOneTwoThree, 16000),
                                          Wave("b.wav", kTwoOne, 16000)};
  for (const std::string &graph : {std::string(), "--ctc.graph=" + kGraphs + "hlg.fst"}) {
    std::vector<std::string> args = {"--nemo-ctc-model=" + kModels + "nemo-ctc-nan.onnx",
                                     "--tokens=" + kModels + "tokens.txt"};
    if (!graph.empty()) args.push_back(graph);
    args.insert(args.end(), waves.begin(), waves.end());
    const ProgramResult r = Run(args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(testing::NonFiniteScoreWarnings(r.err), 2) << graph << r.err;
  }
}

TEST_F(TrelvoOfflineCtcTest, ConfigurationErrorsEndWithOneClearLine) {
  const std::string wave = Wave("a.wav", kOneTwoThree, 16000);
  const std::string nemo = "--nemo-ctc-model=" + kModels + "nemo-ctc.onnx";
  const std::string tokens = "--tokens=" + kModels + "tokens.txt";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{nemo, "--tokens=" + Tokens("a 0\n\xe2\x96\x81one 1\n"), wave},
       "We expect that tokens.txt contains the symbol <blk> or <eps> or <blank> and its ID."},
      {{nemo, tokens, "--decoding-method=modified_beam_search", wave},
       "Only greedy_search is supported at present. Given modified_beam_search"},
      {{"--nemo-ctc-model=" + kModels + "nemo-ctc-zero-subsampling.onnx", tokens, wave},
       "Invalid value 0 for 'subsampling_factor'"},
      {{"--fire-red-asr-ctc=" + kModels + "fire-red-asr-ctc-wrong-type.onnx", tokens, wave},
       "Expect model type fire-red-asr-2-ctc. Given: 'fire-red-asr-2-aed'"},
      // Network outputs that the decoder would read past their ends or as another type
      // are refused when the model is loaded.
      {{"--brantel-ctc-model=" + kModels + "brantel-ctc-one-output.onnx", tokens, wave},
       "brantel-ctc-one-output.onnx' has 1 outputs; expected at least 2"},
      {{"--brantel-ctc-model=" + kModels + "brantel-ctc-int32-lengths.onnx", tokens, wave},
       "brantel-ctc-int32-lengths.onnx' has element type int32 and 1 dimensions; expected int64 "
       "with at least 1 dimensions"},
      {{"--tdnn-model=" + kModels + "tdnn-ctc-2d-output.onnx", "--feat-dim=23", tokens, wave},
       "Output 0 ('logprobs') of '" + kModels +
           "tdnn-ctc-2d-output.onnx' has element type float and 2 dimensions; expected float with "
           "at least 3 dimensions"},
      {{"--nemo-ctc-model=" + kModels + "nemo-ctc-first-utterance.onnx", tokens, wave, wave},
       "Caught exception: The model gives log-probabilities of 1 utterance(s) for 2"},
      // Two model files: raw-sample streams for Omnilingual reach the NeMo network.
      {{nemo, "--omnilingual-asr-model=" + kModels + "omnilingual-ctc.onnx", tokens, wave},
       "Caught exception: Expected a 3-D tensor. Given a tensor with 2 dimensions"},
  };
  for (const auto &[args, message] : cases) {
    const ProgramResult r = Run(args);
    EXPECT_EQ(r.exit_status, 255) << message;
    EXPECT_THAT(r.err, HasSubstr(message));
    EXPECT_EQ(r.out, "");
  }

  const ProgramResult r =
      Run({"--nemo-ctc-model=" + File("garbage.onnx", "not a model"), tokens, wave});
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_THAT(r.err, HasSubstr("Caught exception:"));
}

// Wave headers with rates that no resampling can serve, and a provider config with an
// optimisation level ONNX Runtime lacks: one clear line, status 255, no result for any
// file, also for the valid file given first.
TEST_F(TrelvoOfflineCtcTest, HostileWavesAndProviderConfigsEndWithOneClearLine) {
  const std::string nemo = "--nemo-ctc-model=" + kModels + "nemo-ctc.onnx";
  const std::string tokens = "--tokens=" + kModels + "tokens.txt";
  const std::string good = Wave("good.wav", kOneTwoThree, 16000);
  const std::vector<int16_t> samples(64, 1000);
  const auto wave = [&](int32_t rate) {
    const std::string path = dir_.File(std::to_string(rate) + ".wav");
    testing::WriteWave16(path, rate, samples);
    return path;
  };
  const std::string config = File("provider.txt", "GraphOptimizationLevel=1000\n");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{good, wave(1)}, "Unsupported sample rate 1 Hz in '" + wave(1) + "': the lowest is 1000 Hz"},
      {{good, wave(2)}, "Unsupported sample rate 2 Hz in '" + wave(2) + "'"},
      {{wave(999)}, "Unsupported sample rate 999 Hz in '" + wave(999) + "'"},
      // A rate sharing no divisor with 16000 Hz: the filter table would not fit in memory.
      {{good, wave(700000001)},
       "Cannot use the samples of '" + wave(700000001) +
           "' (700000001 Hz): LinearResample: the filter table for these rates is too large"},
      {{"--provider=cpu:" + config, good},
       "Invalid GraphOptimizationLevel 1000 in the provider config. Valid values: 0, 1, 2, 3, "
       "99"},
  };
  for (const auto &[args, message] : cases) {
    std::vector<std::string> all = {nemo, tokens};
    all.insert(all.end(), args.begin(), args.end());
    const ProgramResult r = Run(all);
    EXPECT_EQ(r.exit_status, 255) << r.err;
    EXPECT_THAT(r.err, HasSubstr(message));
    EXPECT_EQ(r.out, "");
  }
  // The lowest rate accepted is resampled and recognised.
  EXPECT_EQ(Results(Run({nemo, tokens, Wave("1k.wav", kOneTwoThree, 1000)})).size(), 1u);
}

TEST_F(TrelvoOfflineCtcTest, WaveShorterThanOneFrameGivesAnEmptyResult) {
  const std::string tiny = Wave("tiny.wav", {{1000, 50 / 16000.0f}}, 16000);
  const std::string empty = Wave("empty.wav", {}, 16000);
  // The bundled demo model: its convolutions refuse an input of no frames.
  const std::string demo = std::string(TRELVO_SOURCE_DIR) + "/examples/demo-en-ctc/";
  const std::string model = "--nemo-ctc-model=" + demo + "model.onnx";
  const std::string tokens = "--tokens=" + demo + "tokens.txt";
  for (const auto &args : std::vector<std::vector<std::string>>{
           {model, tokens, tiny}, {model, tokens, empty}, {model, tokens, tiny, empty}}) {
    const ProgramResult r = Run(args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    for (const auto &j : Results(r)) EXPECT_EQ(j["text"], "");
  }
}

TEST_F(TrelvoOfflineCtcTest, TokenIdsMissingFromTheTableAreSkipped) {
  const ProgramResult r = Run({"--nemo-ctc-model=" + kModels + "nemo-ctc.onnx",
                               "--tokens=" + Tokens("<blk> 0\n\xe2\x96\x81one 1\n"),
                               Wave("a.wav", kOneTwoThree, 16000)});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(Results(r)[0]["text"], "one");
  EXPECT_THAT(r.err, HasSubstr("Token id 2 is not in tokens.txt"));
}

TEST_F(TrelvoOfflineCtcTest, ShortOmnilingualWaveGivesAnEmptyResult) {
  const std::string model = "--omnilingual-asr-model=" + kModels + "omnilingual-ctc.onnx";
  const std::string tokens = "--tokens=" + kModels + "tokens.txt";
  const Tones too_short = {{1000, 399 / 16000.0f}};
  const ProgramResult r =
      Run({model, tokens, Wave("short.wav", too_short, 16000), Wave("a.wav", kOneTwoThree, 16000)});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Input audio is too short for omnilingual ASR model: 399"));
  const auto results = Results(r);
  ASSERT_EQ(results.size(), 2U);
  EXPECT_EQ(results[0]["text"], "");
  ExpectTranscript(results[1], "one two three", kOneTwoThree);

  const Tones just_long_enough = {{1000, 400 / 16000.0f}};
  const ProgramResult ok = Run({model, tokens, Wave("ok.wav", just_long_enough, 16000)});
  EXPECT_THAT(ok.err, Not(HasSubstr("too short")));
  EXPECT_EQ(Results(ok)[0]["text"], "one");
}

}  // namespace
}  // namespace trelvo
