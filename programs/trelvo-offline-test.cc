// trelvo-offline run as a user runs it: options, config files, validation and the
// recognizer factory's refusals, checked by exit status and output.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

using testing::ProgramResult;
using testing::RunProgram;

// Runs the built trelvo-offline binary with these arguments and returns its exit status along with
// its captured stdout and stderr.
ProgramResult Offline(const std::vector<std::string> &args) {
  return RunProgram(TRELVO_OFFLINE_BIN, args);
}

// Plain substring test, used for all the stderr checks below.
bool Has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// The line of `text` that starts with `prefix`; empty when there is none.
std::string LineStartingWith(const std::string &text, const std::string &prefix) {
  // Walks the text one line at a time. When no newline is left, end is npos and substr takes the
  // rest, so a last line without a newline is still checked. For example, with "a\nb" and prefix
  // "b", the line "a" fails, begin moves to 2, and the line "b" matches. rfind(prefix, 0) == 0 is
  // a starts-with test.
  for (size_t begin = 0; begin < text.size();) {
    const size_t end = text.find('\n', begin);
    const std::string line = text.substr(begin, end - begin);
    if (line.rfind(prefix, 0) == 0) return line;
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return "";
}

// --help exits with 0 and writes the usage and the option table to stderr only.
TEST(TrelvoOfflineTest, HelpListsEveryOptionAndExitsWithZero) {
  const ProgramResult r = Offline({"--help"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "");
  // The title stands on the usage text's second line; the examples follow it.
  EXPECT_TRUE(Has(r.err,
                  "\n\nSpeech recognition using non-streaming models with trelvo.\n\n"
                  "(1) Transducer from dunmore\n"));
  // Each option must appear as two spaces, "--name", then a space. The leading spaces stop
  // "encoder" from matching inside "--whisper-encoder". The trailing space stops "lm" from
  // matching "--lm-scale".
  for (const char *option : {"sample-rate",
                             "feat-dim",
                             "low-freq",
                             "high-freq",
                             "dither",
                             "encoder",
                             "decoder",
                             "joiner",
                             "transducer.qnn-backend-lib",
                             "transducer.qnn-context-binary",
                             "transducer.qnn-system-lib",
                             "transducer.qnn-htp-perf-mode",
                             "paraformer",
                             "paraformer.qnn-backend-lib",
                             "nemo-ctc-model",
                             "nemo-ctc.qnn-backend-lib",
                             "whisper-encoder",
                             "whisper-decoder",
                             "whisper-language",
                             "whisper-task",
                             "whisper-tail-paddings",
                             "whisper-enable-token-timestamps",
                             "whisper-enable-segment-timestamps",
                             "whisper.qnn-backend-lib",
                             "fire-red-asr-encoder",
                             "fire-red-asr-decoder",
                             "tdnn-model",
                             "brantel-ctc-model",
                             "brantel-ctc.qnn-system-lib",
                             "wenet-ctc-model",
                             "sense-voice-model",
                             "sense-voice-language",
                             "sense-voice-use-itn",
                             "sense-voice.qnn-context-binary",
                             "moonshine-preprocessor",
                             "moonshine-encoder",
                             "moonshine-uncached-decoder",
                             "moonshine-cached-decoder",
                             "moonshine-merged-decoder",
                             "moonshine-decoder",
                             "moonshine.qnn-backend-lib",
                             "dolphin-model",
                             "canary-encoder",
                             "canary-decoder",
                             "canary-src-lang",
                             "canary-tgt-lang",
                             "canary-use-pnc",
                             "cohere-transcribe-encoder",
                             "cohere-transcribe-decoder",
                             "cohere-transcribe-language",
                             "cohere-transcribe-use-punct",
                             "cohere-transcribe-use-itn",
                             "omnilingual-asr-model",
                             "funasr-nano-encoder-adaptor",
                             "funasr-nano-llm",
                             "funasr-nano-embedding",
                             "funasr-nano-tokenizer",
                             "funasr-nano-system-prompt",
                             "funasr-nano-user-prompt",
                             "funasr-nano-max-new-tokens",
                             "funasr-nano-temperature",
                             "funasr-nano-top-p",
                             "funasr-nano-seed",
                             "funasr-nano-language",
                             "funasr-nano-itn",
                             "funasr-nano-hotwords",
                             "medasr",
                             "fire-red-asr-ctc",
                             "qwen3-asr-conv-frontend",
                             "qwen3-asr-encoder",
                             "qwen3-asr-decoder",
                             "qwen3-asr-tokenizer",
                             "qwen3-asr-hotwords",
                             "qwen3-asr-max-total-len",
                             "qwen3-asr-max-new-tokens",
                             "qwen3-asr-temperature",
                             "qwen3-asr-top-p",
                             "qwen3-asr-seed",
                             "telespeech-ctc",
                             "tokens",
                             "num-threads",
                             "debug",
                             "provider",
                             "model-type",
                             "modeling-unit",
                             "bpe-vocab",
                             "lm",
                             "lm-scale",
                             "lm-num-threads",
                             "lm-provider",
                             "lodr-fst",
                             "lodr-scale",
                             "lodr-backoff-id",
                             "ctc.graph",
                             "ctc.max-active",
                             "hr-dict-dir",
                             "hr-lexicon",
                             "hr-rule-fsts",
                             "decoding-method",
                             "max-active-paths",
                             "blank-penalty",
                             "hotwords-file",
                             "hotwords-score",
                             "rule-fsts",
                             "rule-fars",
                             "length-reward",
                             "config",
                             "print-args",
                             "help"}) {
    // On failure, the message names the option that is missing.
    EXPECT_TRUE(Has(r.err, std::string("  --") + option + " ")) << option;
  }
  // Help texts carry their defaults.
  EXPECT_TRUE(Has(r.err,
                  "Decoder max active states.  Larger->slower; more accurate "
                  "(int, default = 3000)"));
  EXPECT_TRUE(Has(r.err, "Sampling temperature for Qwen3-ASR (float, default = 1e-06)"));
  EXPECT_TRUE(
      Has(r.err, "User prompt template for FunASR-nano (string, default = \"语音转写：\")"));
  EXPECT_TRUE(Has(r.err, "Empty (the default) leaves it unset. (string, default = \"\")"));
}

// With no wave file the program leaves through FlushAndExit(1), so the status is 1 rather than
// 255. Usage is printed, but no "Command line was:" line.
TEST(TrelvoOfflineTest, NoWaveFileExitsWithOne) {
  const ProgramResult r = Offline({"--tokens=tokens.txt"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Has(r.err, "Error: Please provide at least 1 wave file.\n\n"));
  EXPECT_TRUE(Has(r.err, "Speech recognition using non-streaming models with trelvo."));
  EXPECT_FALSE(Has(r.err, "Command line was:"));
}

// With only a wave file, tokens is empty and validation fails. Run returns -1, which shows up as
// exit status 255.
TEST(TrelvoOfflineTest, PrintsTheConfigurationThenRefusesAnInvalidOne) {
  const ProgramResult r = Offline({"a.wav"});
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_EQ(r.out, "");
  // The config line is searched for in stderr because trelvo-offline prints its config there,
  // keeping stdout for results.
  const std::string line = LineStartingWith(r.err, "OfflineRecognizerConfig(");
  EXPECT_EQ(line.rfind("OfflineRecognizerConfig(feat_config=FeatureExtractorConfig("
                       "sampling_rate=16000, feature_dim=80, low_freq=20, high_freq=-400, "
                       "dither=0, normalize_samples=True, snip_edges=False), "
                       "model_config=OfflineModelConfig(transducer=",
                       0),
            0u)
      << r.err;
  EXPECT_TRUE(Has(line, "), lm_config=OfflineLMConfig(model=\"\", scale=0.5, "));
  const std::string tail =
      "hotwords_score=1.5, blank_penalty=0, rule_fsts=\"\", rule_fars=\"\", "
      "hr=HomophoneReplacerConfig(lexicon=\"\", rule_fsts=\"\"))";
  // This guards the substr below: a line shorter than the tail would make size() - tail.size()
  // wrap around, and substr would then throw.
  ASSERT_GE(line.size(), tail.size());
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
  EXPECT_TRUE(Has(r.err, "tokens: '' does not exist\nErrors in config!\n"));
}

// A folder with the files the command lines name.
class ProgramFiles {
 public:
  // Each file holds only "x". Validation only needs these files to exist, and as models they
  // cannot be loaded, which ExceptionsEndWithALogLine relies on.
  ProgramFiles() {
    for (const char *f : {"tokens.txt", "a.onnx", "b.onnx", "libenc.so", "libdec.so", "libjoin.so",
                          "lexicon.txt", "r.fst", "x.fst"}) {
      testing::WriteTextFile(dir_.File(f), "x");
    }
  }
  // Returns the path of the named file inside the temporary folder, whether or not it was written.
  std::string operator()(const std::string &name) const { return dir_.File(name); }

 private:
  testing::TempDir dir_;
};

// One refused command line. name labels failures, args are passed as given, and message must
// appear somewhere in stderr.
struct RefusalCase {
  const char *name;
  std::vector<std::string> args;
  std::string message;
};

// An invalid value of each kind of record is refused with its message and status -1.
TEST(TrelvoOfflineTest, RefusesInvalidValuesOfEveryRecordKind) {
  const ProgramFiles f;
  const std::string tokens = "--tokens=" + f("tokens.txt");
  // The first three cases fail while options are parsed, before validation, so they need no
  // tokens. Most of the others pass valid tokens so that validation gets as far as the record
  // under test. For example, 20000 threads is over the bound of 1024, and two comma-separated rule
  // fsts are refused even though both files exist.
  const std::vector<RefusalCase> cases = {
      {"feature option that is not a number",
       {"--sample-rate=16k", "a.wav"},
       "Invalid integer option \"16k\""},
      {"bool option",
       {"--debug=yes", "a.wav"},
       "Invalid format for boolean argument [expected true or false]: yes"},
      {"unknown option", {"--no-such-option=1", "a.wav"}, "Invalid option --no-such-option=1"},
      {"model record", {tokens, "--num-threads=0", "a.wav"}, "num_threads should be > 0. Given 0"},
      {"thread count beyond the bound",
       {tokens, "--num-threads=20000", "a.wav"},
       "num_threads should be at most 1024. Given 20000"},
      {"family record",
       {tokens, "--whisper-encoder=" + f("a.onnx"), "--whisper-decoder=" + f("b.onnx"),
        "--whisper-task=Transcribe", "a.wav"},
       "--whisper-task supports only translate and transcribe. Given: Transcribe"},
      {"qnn record",
       {tokens, "--provider=qnn", "--encoder=" + f("libenc.so"), "--decoder=" + f("libdec.so"),
        "--joiner=" + f("libjoin.so"), "a.wav"},
       "Please provide path to libQnnHtp.so if you use qnn"},
      {"lm record",
       {tokens, "--decoding-method=modified_beam_search", "--lm=none.onnx", "a.wav"},
       "'none.onnx' does not exist"},
      {"ctc graph record",
       {tokens, "--ctc.graph=none.fst", "a.wav"},
       "graph: 'none.fst' does not exist\n"},
      {"homophone replacer record",
       {tokens, "--hr-lexicon=" + f("lexicon.txt"), "--hr-rule-fsts=none.fst", "a.wav"},
       "Rule fst 'none.fst' does not exist. \n"},
      {"homophone replacer with two rule fsts",
       {tokens, "--hr-lexicon=" + f("lexicon.txt"),
        "--hr-rule-fsts=" + f("r.fst") + "," + f("x.fst"), "a.wav"},
       "Only 1 file is supported now."},
      {"recognizer record",
       {tokens, "--hotwords-file=hot.txt", "a.wav"},
       "Please use --decoding-method=modified_beam_search if you provide --hotwords-file. "
       "Given --decoding-method='greedy_search'"},
      {"llm record",
       {"--qwen3-asr-conv-frontend=" + f("a.onnx"), "--qwen3-asr-encoder=none.onnx", "a.wav"},
       "--qwen3-asr-encoder: 'none.onnx' does not exist"},
  };
  // Every case must end with status 255 and an empty stdout. The case name and the full stderr are
  // printed when a check fails.
  for (const auto &c : cases) {
    const ProgramResult r = Offline(c.args);
    EXPECT_EQ(r.exit_status, 255) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_TRUE(Has(r.err, c.message)) << c.name << "\n" << r.err;
  }
}

// The config file sets sample-rate 8000, but the command line's 22050 wins. Values set only in the
// file (tokens, 3 threads, blank penalty 0.7) are kept, and the trailing "# three" does not spoil
// the thread count.
TEST(TrelvoOfflineTest, ConfigFileOptionsAreOverriddenByTheCommandLine) {
  const ProgramFiles f;
  testing::TempDir dir;
  testing::WriteTextFile(
      dir.File("trelvo.conf"),
      "# a config file\n--tokens=" + f("tokens.txt") +
          "\n--num-threads=3  # three\n--sample-rate=8000\n--blank-penalty=0.7\n");
  const ProgramResult r = Offline(
      {"--config=" + dir.File("trelvo.conf"), "--sample-rate=22050", "--provider=ascend", "a.wav"});
  const std::string line = LineStartingWith(r.err, "OfflineRecognizerConfig(");
  EXPECT_TRUE(Has(line, "tokens=\"" + f("tokens.txt") + "\", num_threads=3, ")) << line;
  EXPECT_TRUE(Has(line, "sampling_rate=22050")) << line;
  EXPECT_TRUE(Has(line, "blank_penalty=0.7")) << line;
  // Valid configuration: the recognizer factory comes next and refuses the provider.
  EXPECT_TRUE(Has(r.err, "Creating recognizer ...\n"));
  EXPECT_TRUE(Has(r.err,
                  "Please rebuild trelvo with -DTRELVO_ENABLE_ASCEND_NPU=ON if you want "
                  "to use Ascend NPU. See also "));
  EXPECT_EQ(r.exit_status, 255);
}

// An exception escaping from ONNX Runtime ends the program with one log line and -1.
TEST(TrelvoOfflineTest, ExceptionsEndWithALogLine) {
  const ProgramFiles f;
  const ProgramResult r = Offline({"--tokens=" + f("tokens.txt"), "--encoder=" + f("a.onnx"),
                                   "--decoder=" + f("b.onnx"), "--joiner=" + f("b.onnx"), "a.wav"});
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Has(r.err, "Caught exception: ")) << r.err;
}

}  // namespace
}  // namespace trelvo
