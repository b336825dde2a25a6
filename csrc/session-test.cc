/*
 * Tests the session helpers that parse provider strings and config files, turn config keys into
 * session settings and build Ort::SessionOptions. It also tests ModelSession's run counting and
 * output checks. The SessionTest fixture writes each config text to a fresh numbered file in a
 * temporary folder. Several tests capture stderr to match warnings and debug lines. Death tests
 * check the messages and exit codes of fatal provider strings, graph optimisation levels and
 * output mismatches.
 */
#include "csrc/session.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "csrc/model-session.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Pair;
using ConfigMap = std::map<std::string, std::string>;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/runtime-test-models/";

class SessionTest : public ::testing::Test {
 protected:
  // Files are named p1.txt, p2.txt and so on, so several configs in one test never overwrite each
  // other.
  std::string Config(const std::string &text) {
    const std::string path = dir_.File("p" + std::to_string(++files_) + ".txt");
    testing::WriteTextFile(path, text);
    return path;
  }

  testing::TempDir dir_;
  // Counter behind those names; it starts at 0, so the first file is p1.txt.
  int files_ = 0;
};

TEST_F(SessionTest, ParseConfigFileSkipsCommentsAndBadLines) {
  // The lines are, in order: a comment, a blank line, a padded valid key, 'foo' with no '=', an
  // empty key, a value holding '=', an empty value, a commented pair, and a repeat of key.
  const std::string path =
      Config("# x\n\n  GraphOptimizationLevel = 1 \nfoo\n = 3\nkey=a=b\nkey2=\n#k=v\nkey=c\n");
  ConfigMap config;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(ParseConfigFile(path, &config));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Keys and values are trimmed, and the later key=c replaces key=a=b. The map orders its keys,
  // which gives the order of the expected list.
  EXPECT_THAT(config,
              ElementsAre(Pair("GraphOptimizationLevel", "1"), Pair("key", "c"), Pair("key2", "")));
  EXPECT_THAT(err, HasSubstr("Ignore invalid provider config line 4 in " + path + ": foo\n"));
  EXPECT_THAT(err, HasSubstr("Ignore provider config line 5 with empty key in " + path + "\n"));
  // A missing file makes the parser return false instead of ending the program.
  EXPECT_FALSE(ParseConfigFile(dir_.File("missing"), &config));
}

TEST_F(SessionTest, SplitProviderAndConfig) {
  const std::string path = Config("a=1\n");
  std::string name;
  ConfigMap config = {{"stale", "x"}};
  // Spaces around the name and around the path are trimmed, and the stale entry already in config
  // is dropped.
  SplitProviderAndConfig(" cuda : " + path + " ", &name, &config);
  EXPECT_EQ(name, "cuda");
  EXPECT_THAT(config, ElementsAre(Pair("a", "1")));
  SplitProviderAndConfig(" cpu ", &name, &config);
  EXPECT_EQ(name, "cpu");
  // Without ':' there is no config file, so the map is cleared.
  EXPECT_TRUE(config.empty());
}

TEST_F(SessionTest, DebugListsTheConfigOnlyForOne) {
  std::string name;
  ConfigMap config;
  ::testing::internal::CaptureStderr();
  SplitProviderAndConfig("cpu:" + Config("DEBUG=2\nx=1\n"), &name, &config);
  // DEBUG=2 prints nothing. Only the value 1, also when quoted, lists the config.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const std::string path = Config("x=1\nDEBUG=\"1\"\n");
  ::testing::internal::CaptureStderr();
  SplitProviderAndConfig("cpu:" + path, &name, &config);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("Provider string: cpu. Config path: " + path + "\n"));
  EXPECT_THAT(err, HasSubstr("Provider config: DEBUG=\"1\"\n"));
  // The listing shows each raw value, quotes included.
  EXPECT_THAT(err, HasSubstr("Provider config: x=1\n"));
}

TEST_F(SessionTest, TakeSessionSettings) {
  // Session keys are taken out of the map and parsed. The non-numeric values here give the results
  // checked below: 99, 2 and true.
  ConfigMap config = {{"GraphOptimizationLevel", "abc"},
                      {"LogSeverityLevel", "x"},
                      {"ProfilingFilePrefix", "/tmp/prof"},
                      {"EnableMemPattern", "abc"},
                      {"EnableCpuMemArena", "0"},
                      {"SessionConfig.abc", "1"},
                      {"SessionConfig.", "2"},
                      {"device_id", "1"},
                      {"DEBUG", "1"}};
  ::testing::internal::CaptureStderr();
  const SessionSettings s = TakeSessionSettings(&config);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("Ignore empty session config key: SessionConfig.\n"));
  EXPECT_EQ(s.graph_optimization_level, 99);
  EXPECT_EQ(s.log_severity_level, 2);
  EXPECT_EQ(s.profiling_file_prefix, "/tmp/prof");
  EXPECT_TRUE(s.enable_mem_pattern);
  EXPECT_FALSE(s.enable_cpu_mem_arena);
  // The SessionConfig. prefix is stripped, and the entry with nothing after the prefix is dropped
  // with a warning.
  EXPECT_THAT(s.config_entries, ElementsAre(Pair("abc", "1")));
  // Keys that are not session settings, such as DEBUG and device_id, stay in the map.
  EXPECT_THAT(config, ElementsAre(Pair("DEBUG", "1"), Pair("device_id", "1")));

  // A space before the number is accepted, and "0" turns the memory pattern off.
  ConfigMap numbers = {{"GraphOptimizationLevel", " 1"}, {"EnableMemPattern", "0"}};
  const SessionSettings n = TakeSessionSettings(&numbers);
  EXPECT_EQ(n.graph_optimization_level, 1);
  EXPECT_FALSE(n.enable_mem_pattern);
  EXPECT_FALSE(n.log_severity_level.has_value());
  EXPECT_FALSE(n.profiling_file_prefix.has_value());
  // Every key of this map is a session setting, so all are consumed and the map is left empty.
  EXPECT_TRUE(numbers.empty());
}

TEST_F(SessionTest, UnavailableProvidersFallBackToCpu) {
  const struct {
    const char *provider, *message;
  } cases[] = {
      {"cuda", "Please compile with -DTRELVO_ENABLE_GPU=ON. Available providers: "},
      {"coreml", "CoreML is for Apple only since onnxruntime>=1.15. Fallback to cpu!\n"},
      {"nnapi", "NNAPI is for Android only. Fallback to cpu\n"},
      {"directml", "DirectML is for Windows only. Fallback to cpu!\n"},
      {"spacemit", "SpacemiT Execution Provider is for SpacemiT AI-CPUs only. Fallback to cpu!\n"},
      {"openvino",
       "OpenVINOExecutionProvider is not available. Install an OpenVINO-enabled ONNX "
       "Runtime. Available providers: "},
      {"tensorrt", "Unsupported string: tensorrt. Fallback to cpu\n"},
  };
  Ort::Env env(ORT_LOGGING_LEVEL_ERROR);
  for (const auto &c : cases) {
    // Starts enabled on device 3, so the test can see the fallback reset both fields to off and 0.
    CudaProviderInfo info{true, 3};
    ::testing::internal::CaptureStderr();
    const Ort::SessionOptions options = GetSessionOptionsImpl(1, c.provider, &info);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr(c.message)) << c.provider;
    EXPECT_FALSE(info.enabled);
    EXPECT_EQ(info.device_id, 0);
    // The session opens on the CPU.
    Ort::Session session(env, (kModels + "no-meta.onnx").c_str(), options);
    EXPECT_EQ(session.GetInputCount(), 1u);
  }
}

TEST_F(SessionTest, AvailableProvidersAreListedWithTrailingSeparator) {
  ::testing::internal::CaptureStderr();
  // With no info to update, the available providers are still listed, each followed by ", ". This
  // is why a separator appears before the final ".".
  GetSessionOptionsImpl(1, "cuda", nullptr, nullptr);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("CPUExecutionProvider, . Fallback to cpu!\n"));
}

TEST_F(SessionTest, SessionConfigEntriesReachTheSessionOptions) {
  const Ort::SessionOptions options =
      GetSessionOptionsImpl(2, "cpu:" + Config("SessionConfig.session.disable_prepacking=1\n"));
  // The SessionConfig. prefix is removed before the key reaches the options.
  EXPECT_TRUE(options.HasConfigEntry("session.disable_prepacking"));
  EXPECT_EQ(options.GetConfigEntry("session.disable_prepacking"), "1");
}

// Threads of this process, as the kernel lists them.
int ThreadCount() {
  int n = 0;
  DIR *dir = opendir("/proc/self/task");
  while (const dirent *e = readdir(dir)) n += e->d_name[0] != '.';
  closedir(dir);
  return n;
}

TEST_F(SessionTest, SessionsRunWithOneAndFourThreads) {
  Ort::Env env(ORT_LOGGING_LEVEL_ERROR);
  const std::vector<float> x(8 * 256, 0.5f);
  const std::array<int64_t, 2> shape = {8, 256};
  std::vector<float> first_result;
  for (const int threads : {1, 4}) {
    // The count is taken before the session is created, so the difference is only the threads the
    // session adds.
    const int before = ThreadCount();
    Ort::Session session(env, (kModels + "matmul.onnx").c_str(),
                         GetSessionOptionsImpl(threads, "cpu"));
    // The intra-op pool holds the calling thread and threads - 1 workers.
    EXPECT_EQ(ThreadCount() - before, threads - 1) << threads;
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
    Ort::Value input = Ort::Value::CreateTensor(memory, const_cast<float *>(x.data()), x.size(),
                                                shape.data(), shape.size());
    const char *in_name = "x", *out_name = "y";
    // Each thread count must give the same output as the first run.
    auto out = session.Run(Ort::RunOptions{nullptr}, &in_name, &input, 1, &out_name, 1);
    const float *y = out[0].GetTensorData<float>();
    const std::vector<float> result(y, y + x.size());
    if (first_result.empty()) first_result = result;
    EXPECT_EQ(result, first_result) << threads;
  }
}

// Every way of running a session counts into its own stats and the process totals, also
// a run that ONNX Runtime refuses; a wrong number of inputs is refused before the run.
TEST_F(SessionTest, RunsAreCountedPerSessionAndInTotal) {
  ModelSession a(kModels + "matmul.onnx", 1, "cpu", false);
  ModelSession b(kModels + "matmul.onnx", 1, "cpu", false);
  std::vector<float> x(8 * 256, 0.5f), y(8 * 256), bad(3);
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  const auto tensor = [&memory](std::vector<float> *v, std::vector<int64_t> shape) {
    return Ort::Value::CreateTensor(memory, v->data(), v->size(), shape.data(), shape.size());
  };
  std::vector<Ort::Value> inputs;
  inputs.push_back(tensor(&x, {8, 256}));

  // Resets only the process totals, so runs made before this line are not included in them.
  ModelSession::ResetTotalStats();
  // a runs four times, once in each run style, and each run counts once.
  a.Run(inputs);
  a.RunFirstInputs(inputs.data(), 1, a.OutputNames());
  std::vector<Ort::Value> outputs;
  outputs.push_back(tensor(&y, {8, 256}));
  a.RunInto(inputs, &outputs);
  a.RunWithBinding(inputs, {memory});
  std::vector<Ort::Value> wrong;
  wrong.push_back(tensor(&bad, {1, 3}));
  EXPECT_THROW(b.Run(wrong), Ort::Exception);  // refused by ONNX Runtime: counted
  EXPECT_THROW(b.Run({}), Ort::Exception);     // refused before the run
  // Asks for 2 inputs when the list holds 1; like the empty list, this is refused before the run,
  // so b counts only the one refused by ONNX Runtime.
  EXPECT_THROW(b.RunFirstInputs(inputs.data(), 2, b.OutputNames()), Ort::Exception);

  EXPECT_EQ(a.Stats().runs, 4);
  EXPECT_GT(a.Stats().seconds, 0);
  EXPECT_EQ(b.Stats().runs, 1);
  const RunStats total = ModelSession::TotalStats();
  // The 4 runs of a plus the 1 counted run of b give 5.
  EXPECT_EQ(total.runs, 5);
  EXPECT_NEAR(total.seconds, a.Stats().seconds + b.Stats().seconds, 1e-6);
  // The span from the first run's start to the last run's end holds every run.
  EXPECT_GE(total.span_seconds, total.seconds - 1e-6);

  ModelSession::ResetTotalStats();
  EXPECT_EQ(ModelSession::TotalStats().runs, 0);
  EXPECT_EQ(ModelSession::TotalStats().seconds, 0);
  EXPECT_EQ(ModelSession::TotalStats().span_seconds, 0);
  EXPECT_EQ(a.Stats().runs, 4);  // a session's own count stays
}

using SessionDeathTest = SessionTest;

TEST_F(SessionDeathTest, FatalProviderStrings) {
  // A ':' with nothing after it is fatal; it is not read as a provider with no config.
  EXPECT_EXIT(GetSessionOptionsImpl(1, "cuda:"), ExitedWithCode(255),
              "Provider config path is empty: cuda:\n");
  // A fixed path: death tests run in a fresh copy of the binary with its own temporary folder.
  const std::string missing = "/nonexistent/trelvo/missing.txt";
  EXPECT_EXIT(GetSessionOptionsImpl(1, "cpu: " + missing), ExitedWithCode(255),
              "Failed to open provider config file: " + missing + "\n");
  // The padded " TRT" exits with code 1 and its own message, unlike the exit code 255 of the other
  // fatal strings.
  EXPECT_EXIT(GetSessionOptionsImpl(1, " TRT"), ExitedWithCode(1),
              "Tensorrt support for Online models only,Must be extended for offline and others");
}

TEST_F(SessionDeathTest, RefusesGraphOptimizationLevelsOnnxRuntimeLacks) {
  // Values just outside the accepted set, such as -1, 4, 98 and 100, are fatal.
  for (const char *level : {"-1", "4", "98", "100", "1000"}) {
    const std::string path = Config(std::string("GraphOptimizationLevel=") + level + "\n");
    EXPECT_EXIT(GetSessionOptionsImpl(1, "cpu:" + path), ExitedWithCode(255),
                std::string("Invalid GraphOptimizationLevel ") + level +
                    " in the provider config. Valid values: 0, 1, 2, 3, 99\n")
        << level;
  }
  // The accepted levels must not exit.
  for (const char *level : {"0", "3", "99"}) {
    GetSessionOptionsImpl(1, "cpu:" + Config(std::string("GraphOptimizationLevel=") + level));
  }
}

// Outputs are checked against what a model wrapper reads when the model is loaded.
TEST_F(SessionDeathTest, CheckOutputRefusesOtherTypesAndRanks) {
  // According to the messages below, output 0 ('y') is float with 3 dimensions and output 1
  // ('y_lens') is int64 with 1.
  const ModelSession meta(kModels + "meta.onnx", 1, "cpu", false);
  meta.CheckOutput(0, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, 3);
  // The rank is a minimum: 2 passes for a 3-dimensional output, and 0 passes for any rank.
  meta.CheckOutput(0, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, 2);
  meta.CheckOutput(1, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, 0);
  const std::string model = "'" + kModels + "meta.onnx'";
  // The message names the output index and name, the model path, the actual type and rank, and
  // then the expected ones. The regex escapes the parentheses.
  EXPECT_EXIT(meta.CheckOutput(0, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16, 3), ExitedWithCode(255),
              ":Init:[0-9]+ Output 0 \\('y'\\) of " + model +
                  " has element type float and 3 dimensions; expected float16 with at least 3 "
                  "dimensions\n");
  EXPECT_EXIT(meta.CheckOutput(1, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, 2), ExitedWithCode(255),
              "Output 1 \\('y_lens'\\) of " + model +
                  " has element type int64 and 1 dimensions; expected int64 with at least 2 "
                  "dimensions\n");
  // An index past the last output reports the output count instead, here 2 outputs for index 2.
  EXPECT_EXIT(meta.CheckOutput(2, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, 1), ExitedWithCode(255),
              "The model " + model + " has 2 outputs; expected at least 3\n");
}

}  // namespace
}  // namespace trelvo
