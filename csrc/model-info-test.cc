// Runs the model-info tool as a user would: options, config files, usage, sessions,
// metadata listing and lookup, exit statuses, and no telemetry written by ONNX Runtime.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::HasSubstr;
using testing::ProgramResult;
using testing::RunProgram;

// Every test runs the tool on this one model; the expectations below read its inputs x and x_lens,
// outputs y and y_lens and custom keys such as vocab_size.
const std::string kMeta = std::string(TRELVO_TEST_MODELS_DIR) + "/runtime-test-models/meta.onnx";

// Runs the tool binary as a child process with `args` and extra environment variables, capturing
// its exit status, stdout and stderr.
ProgramResult ModelInfo(const std::vector<std::string> &args,
                        const std::map<std::string, std::string> &env = {}) {
  return RunProgram(TRELVO_MODEL_INFO_BIN, args, env);
}

TEST(ModelInfoTest, ListsNamesAndMetadataWithOneAndFourThreads) {
  // The dash and underscore spellings of the option must both be accepted and give the same
  // listing.
  for (const char *threads : {"--num-threads=1", "--num_threads=4"}) {
    const ProgramResult r = ModelInfo({threads, kMeta});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("input: x\ninput: x_lens\noutput: y\noutput: y_lens\n"));
    EXPECT_THAT(r.out, HasSubstr("model_type=test\n"));
    // A value is printed exactly as stored, an empty field between commas included, and a key with
    // an empty value still gets its line.
    EXPECT_THAT(r.out, HasSubstr("floats=0.5,1,,2\n"));
    EXPECT_THAT(r.out, HasSubstr("empty=\n"));
    // The command line is echoed to stderr with each argument followed by a space.
    EXPECT_THAT(r.err, HasSubstr(std::string(threads) + " " + kMeta + " \n"));
  }
}

TEST(ModelInfoTest, ConfigFileAndKeyLookup) {
  testing::TempDir dir;
  // A '#' starts a comment, both on a whole line and after an option, so only the value of
  // vocab_size reaches stdout.
  testing::WriteTextFile(dir.File("c.txt"), "# lookup\n--key=vocab_size  # the size\n");
  const ProgramResult r = ModelInfo({"--config=" + dir.File("c.txt"), kMeta});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "500\n");
  // The same message that ModelSession::ReadString gives for an absent key, with exit status 255.
  const ProgramResult missing = ModelInfo({"--key=missing", kMeta});
  EXPECT_EQ(missing.exit_status, 255);
  EXPECT_THAT(missing.err, HasSubstr("'missing' does not exist in the metadata\n"));
}

TEST(ModelInfoTest, UsageAndExitStatuses) {
  // --help placed after the model still prints the usage to stderr and exits 0, with nothing on
  // stdout.
  const ProgramResult help = ModelInfo({kMeta, "--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_THAT(help.err, HasSubstr("Usage: trelvo-model-info [options] model.onnx\n"));
  EXPECT_THAT(help.err, HasSubstr("  --num-threads               : Number of threads to run the "
                                  "model (int, default = 1)\n"));
  EXPECT_EQ(help.out, "");
  // An unparsable option value gives 255, while the refused trt provider gives 1 and writes
  // nothing to stdout.
  const ProgramResult bad = ModelInfo({"--num-threads=two", kMeta});
  EXPECT_EQ(bad.exit_status, 255);
  EXPECT_THAT(bad.err, HasSubstr("Invalid integer option \"two\""));
  const ProgramResult trt = ModelInfo({"--provider=trt", kMeta});
  EXPECT_EQ(trt.exit_status, 1);
  EXPECT_THAT(trt.err, HasSubstr("Tensorrt support for Online models only,Must be extended for "
                                 "offline and others\n"));
  EXPECT_EQ(trt.out, "");
}

TEST(ModelInfoTest, ProviderConfigFileWithDebug) {
  testing::TempDir dir;
  testing::WriteTextFile(dir.File("p.txt"),
                         "DEBUG=1\nGraphOptimizationLevel=0\nSessionConfig.abc=1\nfoo\n");
  const ProgramResult r = ModelInfo({"--provider=cpu:" + dir.File("p.txt"), kMeta});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Ignore invalid provider config line 4 in " + dir.File("p.txt") +
                               ": foo\n"));
  EXPECT_THAT(r.err, HasSubstr("Provider string: cpu. Config path: " + dir.File("p.txt") + "\n"));
  EXPECT_THAT(r.err, HasSubstr("Provider config: DEBUG=1\n"));
  EXPECT_THAT(r.err, HasSubstr("Provider config: SessionConfig.abc=1\n"));
}

TEST(ModelInfoTest, OnnxRuntimeWritesNoTelemetry) {
  testing::TempDir home;
  // HOME and the cache directory point into an empty temporary directory, and telemetry is not
  // disabled through the environment; any file ONNX Runtime wrote there would show up below.
  const ProgramResult r = ModelInfo({kMeta}, {{"HOME", home.path()},
                                              {"XDG_CACHE_HOME", home.File(".cache")},
                                              {"ORT_DISABLE_TELEMETRY", "0"}});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> written;
  // Lists entries at every depth, so even an empty directory created by the run fails the test.
  for (const auto &entry : std::filesystem::recursive_directory_iterator(home.path())) {
    written.push_back(entry.path().string());
  }
  EXPECT_THAT(written, ::testing::IsEmpty());
}

}  // namespace
}  // namespace trelvo
