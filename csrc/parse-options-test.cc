/*
 * Exercises ParseOptions through a fixture whose root registry holds one option of each supported
 * type plus a "ctc"-prefixed entry, fed with argument lists built as real argv arrays. Ordinary
 * tests capture standard error around each read, so the echoed command line and the usage text can
 * be matched. Death tests run the read uncaptured in a child process and match its exit code and
 * message. Config files are written into a temporary directory under numbered names. Together the
 * tests pin down name normalisation, the two-pass reading order, positional and "--" handling,
 * quoting of the echo, usage layout and the fatal paths.
 */
#include "csrc/parse-options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

// A registry with one option of each type, as a configuration record would register them.
struct Options {
  bool debug = false;
  int32_t num_threads = 1;
  float scale = 0.5f;
  std::string prefix = "x";
  std::string model;
  std::string ctc_model;

  // Registration captures each field's current value as the default shown in the usage, so the
  // initialisers above are what the usage tests expect. The local prefixed registry forwards
  // "model" to the root as "ctc.model". The root keeps only the field pointer, so the local
  // registry going out of scope at the end of the constructor leaves the option registered.
  explicit Options(ParseOptions *po) {
    po->Register("debug", &debug, "Print debug information");
    po->Register("num_threads", &num_threads, "Number of threads");
    po->Register("scale", &scale, "Scale");
    po->Register("prefix", &prefix, "Prefix");
    po->Register("model", &model, "Model");
    ParseOptions ctc("ctc", po);
    ctc.Register("model", &ctc_model, "CTC model");
  }
};

class ParseOptionsTest : public ::testing::Test {
 protected:
  // Reads `args` (program name prepended); standard error goes to `err_`.
  int Read(const std::vector<std::string> &args) {
    ::testing::internal::CaptureStderr();
    const int n = ReadUncaptured(args);
    err_ = ::testing::internal::GetCapturedStderr();
    return n;
  }

  // For death tests, whose matcher reads the child's standard error itself.
  int ReadUncaptured(const std::vector<std::string> &args) {
    // The registry keeps the argv pointer for later echoes and usage messages, so the strings and
    // the pointer array are members that live as long as the fixture, not locals; both are rebuilt
    // on every call.
    storage_ = args;
    storage_.insert(storage_.begin(), "prog");
    argv_.clear();
    for (const auto &a : storage_) argv_.push_back(a.c_str());
    return po_.Read(static_cast<int>(argv_.size()), argv_.data());
  }

  std::vector<std::string> Positional() const {
    std::vector<std::string> out;
    for (int i = 1; i <= po_.NumArgs(); ++i) out.push_back(po_.GetArg(i));
    return out;
  }

  std::string Config(const std::string &text) {
    // The per-fixture counter gives c1.txt, c2.txt and so on, so several files in one test never
    // overwrite each other; FatalConfigLines relies on its second file being c2.txt.
    const std::string path = dir_.File("c" + std::to_string(++files_) + ".txt");
    testing::WriteTextFile(path, text);
    return path;
  }

  // Declared before opts_ because members are built in declaration order and opts_ registers into
  // po_ in its constructor.
  ParseOptions po_{"Usage: prog [options] file.wav"};
  Options opts_{&po_};
  testing::TempDir dir_;
  std::vector<std::string> storage_;
  std::vector<const char *> argv_;
  std::string err_;
  int files_ = 0;
};

TEST_F(ParseOptionsTest, NamesAreNormalisedAndValuesTrimmed) {
  // "--NUM_THREADS=4 " normalises to num-threads, which matches the registered num_threads, and
  // its value is trimmed to "4". "--prefix=b=c" splits at the first '=' only. The result is argc:
  // 6 with the program name.
  EXPECT_EQ(Read({"--NUM_THREADS=4 ", "--Scale=2.5", "--prefix=b=c", "--debug", "a.wav"}), 6);
  EXPECT_EQ(opts_.num_threads, 4);
  EXPECT_EQ(opts_.scale, 2.5f);
  EXPECT_EQ(opts_.prefix, "b=c");
  EXPECT_TRUE(opts_.debug);
  EXPECT_EQ(Positional(), (std::vector<std::string>{"a.wav"}));
}

TEST_F(ParseOptionsTest, BoolSpellings) {
  const struct {
    const char *arg;
    bool value;
  } cases[] = {{"--debug=FALSE", false}, {"--debug=f", false}, {"--debug=0", false},
               {"--debug=T", true},      {"--debug=1", true},  {"--debug=true", true}};
  for (const auto &c : cases) {
    ParseOptions po("u");
    Options opts(&po);
    // Starting from the opposite value proves that each read actually changed the field.
    opts.debug = !c.value;
    const char *argv[] = {"prog", c.arg};
    ::testing::internal::CaptureStderr();
    po.Read(2, argv);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(opts.debug, c.value) << c.arg;
  }
}

TEST_F(ParseOptionsTest, PrefixedAndDuplicateRegistrations) {
  Read({"--ctc.model=c.onnx", "--model=m.onnx"});
  EXPECT_EQ(opts_.ctc_model, "c.onnx");
  EXPECT_EQ(opts_.model, "m.onnx");

  ParseOptions po("u");
  int32_t first = 3, second = 4;
  po.Register("n", &first, "first");
  ::testing::internal::CaptureStderr();
  // "N" normalises to the same key as "n", so it is refused and only `first` stays bound; `second`
  // keeps 4.
  po.Register("N", &second, "second");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("Registering option twice, ignoring second time: N\n"));
  // Nested prefixes chain.
  ParseOptions a("a", &po);
  // Its parent is itself prefixed, so it forwards straight to po under the chained prefix "a.b".
  ParseOptions ab("b", &a);
  std::string deep;
  ab.Register("c", &deep, "deep");
  const char *argv[] = {"prog", "--n=7", "--a.b.c=z"};
  ::testing::internal::CaptureStderr();
  po.Read(3, argv);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, 7);
  EXPECT_EQ(second, 4);
  EXPECT_EQ(deep, "z");
}

TEST_F(ParseOptionsTest, DoubleDashAndPositionalArguments) {
  // The first "--" ends option parsing and is dropped. Everything after it is positional,
  // including a later "--", so scale keeps its default.
  Read({"--num-threads=1", "--", "--scale=2", "a.wav", "--", "b.wav"});
  EXPECT_EQ(Positional(), (std::vector<std::string>{"--scale=2", "a.wav", "--", "b.wav"}));
  EXPECT_EQ(opts_.scale, 0.5f);
}

TEST_F(ParseOptionsTest, FirstBareDoubleDashAfterPositionalIsDropped) {
  // Option parsing stops at a.wav with no "--" seen yet, so the first "--" among the positionals
  // is still dropped and the second is kept.
  Read({"a.wav", "--", "b.wav", "--"});
  EXPECT_EQ(Positional(), (std::vector<std::string>{"a.wav", "b.wav", "--"}));
}

TEST_F(ParseOptionsTest, OptionAfterPositionalIsPositionalButConfigIsRead) {
  const std::string c = Config("--num-threads=3\n");
  // The first pass reads --config wherever it stands, but the second pass stops at a.wav, so
  // --scale=9 is left as a positional argument.
  Read({"a.wav", "--config=" + c, "--scale=9"});
  EXPECT_EQ(opts_.num_threads, 3);
  EXPECT_EQ(opts_.scale, 0.5f);
  EXPECT_EQ(Positional(), (std::vector<std::string>{"a.wav", "--config=" + c, "--scale=9"}));
}

TEST_F(ParseOptionsTest, CommandLineOverridesConfigFilesAndLaterFilesOverrideEarlier) {
  const std::string c1 = Config("--num-threads=2\n--scale=3\n--prefix=one\n");
  const std::string c2 = Config("--scale=4\n");
  // Both files are applied in the first pass, c2 after c1, and the command line in the second.
  // Prefix therefore ends as cli, scale as 4 from c2 and num-threads as 2 from c1.
  Read({"--prefix=cli", "--config=" + c1, "--config=" + c2});
  EXPECT_EQ(opts_.num_threads, 2);
  EXPECT_EQ(opts_.scale, 4.0f);
  EXPECT_EQ(opts_.prefix, "cli");
}

TEST_F(ParseOptionsTest, ConfigFileCommentsBlankLinesAndHelp) {
  // '#' cuts the rest of any line, even inside a value, so prefix becomes "a". --help and --config
  // inside a file only set their fields: no usage is printed and the nonexistent file is never
  // opened.
  const std::string c = Config(
      "# comment\n\n  --num-threads=2   # two\n--debug\n--prefix=a#b\n--help\n"
      "--config=/nonexistent\n");
  Read({"--config=" + c});
  EXPECT_EQ(opts_.num_threads, 2);
  EXPECT_TRUE(opts_.debug);
  EXPECT_EQ(opts_.prefix, "a");
  EXPECT_THAT(err_, ::testing::Not(HasSubstr("Options:")));
}

TEST_F(ParseOptionsTest, EchoesCommandLineWithQuoting) {
  Read({"a b", "it's", "it's $x", "", "x=1,2/3"});
  // Each word is followed by one space. "it's" has a single quote but no double-quote specials, so
  // it gets double quotes. With '$' added it gets single quotes, and the inner quote becomes '\''.
  // The empty word becomes ''.
  EXPECT_THAT(err_, HasSubstr(" prog 'a b' \"it's\" 'it'\\''s $x' '' x=1,2/3 \n\n"));
  EXPECT_EQ(EscapeIfNeeded("a\"b"), "'a\"b'");
}

TEST_F(ParseOptionsTest, NoArgumentsEchoesProgramOnly) {
  // With only the program name, Read returns 1 and the echo holds just "prog ".
  EXPECT_EQ(Read({}), 1);
  EXPECT_EQ(po_.NumArgs(), 0);
  EXPECT_THAT(err_, HasSubstr(" prog \n\n"));
}

TEST_F(ParseOptionsTest, PrintArgsFalseSuppressesEcho) {
  Read({"--print-args=false", "a.wav"});
  // Turning the echo off leaves nothing at all on standard error; the second half shows that the
  // same switch works from a config file, which is read in the first pass.
  EXPECT_EQ(err_, "");
  const std::string arg = "--config=" + Config("--print-args=false\n");
  ParseOptions po("u");
  const char *argv[] = {"prog", arg.c_str()};
  ::testing::internal::CaptureStderr();
  po.Read(2, argv);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(ParseOptionsTest, UsageListsOptionsWithDefaults) {
  ::testing::internal::CaptureStderr();
  po_.PrintUsage();
  const std::string usage = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(usage, HasSubstr(":PrintUsage:"));
  // The text begins with a newline, so it starts after the log prefix. No "Command line was"
  // appears because PrintUsage defaults to leaving it out.
  EXPECT_THAT(usage, HasSubstr(" \nUsage: prog [options] file.wav\nOptions:\n"));
  EXPECT_THAT(usage,
              HasSubstr("  --num_threads               : Number of threads (int, default = 1)\n"));
  EXPECT_THAT(usage, HasSubstr("  --debug                     : Print debug information (bool, "
                               "default = false)\n"));
  EXPECT_THAT(usage, HasSubstr("  --scale                     : Scale (float, default = 0.5)\n"));
  EXPECT_THAT(usage,
              HasSubstr("  --prefix                    : Prefix (string, default = \"x\")\n"));
  // Entries are sorted by normalised name, so ctc.model is listed directly before debug.
  EXPECT_THAT(usage,
              HasSubstr("  --ctc.model                 : CTC model (string, default = \"\")\n"
                        "  --debug"));
  EXPECT_THAT(usage, HasSubstr("\n\nStandard options:\n  --config                    : "
                               "Configuration file to read (this option may be repeated) "
                               "(string, default = \"\")\n"));
  EXPECT_THAT(usage, HasSubstr("  --print-args                : Print the command line arguments "
                               "(to stderr) (bool, default = true)\n\n\n"));
  EXPECT_THAT(usage, ::testing::Not(HasSubstr("Command line was")));
}

TEST(ParseOptionsUsageTest, FloatDefaultsAndLongNames) {
  ParseOptions po("u");
  // Defaults are printed with %g: 1e6 switches to exponent form because its exponent reaches the
  // six-digit precision, and 0.1f rounds to 0.1.
  float a = 16000, b = 3e-05f, c = 1e6f, d = 0.1f;
  bool t = true;
  po.Register("a", &a, "A");
  po.Register("b", &b, "B");
  po.Register("c", &c, "C");
  po.Register("d", &d, "D");
  po.Register("a-very-long-option-name-indeed", &t, "T");
  ::testing::internal::CaptureStderr();
  po.PrintUsage(true);
  const std::string usage = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(usage, HasSubstr("(float, default = 16000)"));
  EXPECT_THAT(usage, HasSubstr("(float, default = 3e-05)"));
  EXPECT_THAT(usage, HasSubstr("(float, default = 1e+06)"));
  EXPECT_THAT(usage, HasSubstr("(float, default = 0.1)"));
  // A name longer than the 25-column field is not cut, only followed by " : ".
  EXPECT_THAT(usage, HasSubstr("  --a-very-long-option-name-indeed : T (bool, default = true)\n"));
  // Read was never called, so the echoed command line is empty.
  EXPECT_THAT(usage, HasSubstr("Command line was: \n\n"));
}

TEST(ParseOptionsUsageTest, WithoutOptionsOnlyStandardSection) {
  ParseOptions po("u");
  ::testing::internal::CaptureStderr();
  po.PrintUsage();
  const std::string usage = ::testing::internal::GetCapturedStderr();
  // Without user options, the "Options:" header and its blank line are left out entirely.
  EXPECT_THAT(usage, ::testing::EndsWith(" \nu\nStandard options:\n"
                                         "  --config                    : Configuration file to "
                                         "read (this option may be repeated) (string, default = "
                                         "\"\")\n  --help                      : Print out usage "
                                         "message (bool, default = false)\n  --print-args         "
                                         "       : Print the command line arguments (to stderr) "
                                         "(bool, default = true)\n\n\n"));
}

using ParseOptionsDeathTest = ParseOptionsTest;

TEST_F(ParseOptionsDeathTest, HelpAnywherePrintsUsageAndExitsZero) {
  // The first pass looks past positional arguments for --help and ignores its value, so both reads
  // print the usage and exit with 0.
  EXPECT_EXIT(ReadUncaptured({"a.wav", "--help"}), ExitedWithCode(0), "Options:");
  EXPECT_EXIT(ReadUncaptured({"--help=no"}), ExitedWithCode(0), "Standard options:");
}

TEST_F(ParseOptionsDeathTest, FatalOptions) {
  // Each entry pairs an argument list with a regular expression for the child's standard error.
  // "--num-threads" without '=' reaches the integer conversion with an empty value. 2147483648 is
  // one past the largest int32_t. "--=3" is caught by the first pass even after a positional
  // argument. A bare --config tries to open the empty file name.
  const struct {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"--debug="}, "Invalid option --debug=\n"},
      {{"--debug=yes"},
       "Command line was: prog --debug=yes \n.*"
       "Invalid format for boolean argument \\[expected true or false\\]: yes"},
      {{"--num-threads=2x"}, "Invalid integer option \"2x\""},
      {{"--num-threads="}, "Invalid integer option \"\""},
      {{"--num-threads"}, "Invalid integer option \"\""},
      {{"--num-threads=2147483648"}, "Invalid integer option \"2147483648\""},
      {{"--scale=abc"}, "Invalid floating-point option \"abc\""},
      {{"--prefix"}, "Invalid option --prefix \\(option format is --x=y\\)."},
      {{"--unknown=1"}, "Command line was: .*Invalid option --unknown=1\n"},
      {{"a.wav", "--=3"}, "Invalid option \\(no key\\): --=3"},
      {{"--config"}, "Cannot open config file: \n"},
  };
  for (const auto &c : cases) {
    // Every fatal path is expected to end the process with exit code 255.
    EXPECT_EXIT(ReadUncaptured(c.args), ExitedWithCode(255), c.message) << c.args[0];
  }
}

TEST_F(ParseOptionsDeathTest, FatalConfigLines) {
  const std::string bad_form = Config("# x\n\nnum-threads=2\n");
  EXPECT_EXIT(ReadUncaptured({"--config=" + bad_form}), ExitedWithCode(255),
              "line 3 does not look like a line from a trelvo command-line program's config "
              "file: should be of the form --x=y.  Note: config files intended to be sourced by "
              "shell scripts lack the '--'.");
  // The comment and the surrounding spaces are stripped before the message quotes the line; this
  // is the test's second config file, hence c2.txt.
  const std::string unknown = Config("--debug\n --what=1 # c\n");
  EXPECT_EXIT(ReadUncaptured({"--config=" + unknown}), ExitedWithCode(255),
              "Invalid option --what=1 in config file .*c2.txt: line 2");
}

TEST_F(ParseOptionsDeathTest, GetArgOutOfRange) {
  Read({"a.wav"});
  EXPECT_EQ(po_.GetArg(1), "a.wav");
  // Positional indices run from 1 to NumArgs(), here 1, so both 0 and 2 are fatal.
  EXPECT_EXIT(po_.GetArg(0), ExitedWithCode(255), "ParseOptions::GetArg, invalid index 0");
  EXPECT_EXIT(po_.GetArg(2), ExitedWithCode(255), "ParseOptions::GetArg, invalid index 2");
}

}  // namespace
}  // namespace trelvo
