/*
 * Checks that StringToProvider maps each known name, in any letter case, to its enum value, and
 * that unknown names fall back to the CPU and print the fallback message on stderr.
 */
#include "csrc/provider.h"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

TEST(ProviderTest, StringToProvider) {
  const struct {
    const char *name;
    Provider provider;
  } cases[] = {
      {"cpu", Provider::kCPU},           {"CUDA", Provider::kCUDA},
      {"Cuda", Provider::kCUDA},         {"coreml", Provider::kCoreML},
      {"xnnpack", Provider::kXnnpack},   {"nnapi", Provider::kNNAPI},
      {"trt", Provider::kTRT},           {"DirectML", Provider::kDirectML},
      {"spacemit", Provider::kSpacemiT}, {"OpenVINO", Provider::kOpenVINO},
  };
  // The name is streamed after each check, so a failure shows which case broke.
  for (const auto &c : cases) EXPECT_EQ(StringToProvider(c.name), c.provider) << c.name;
}

// The names are lowercased but not trimmed before matching: "TensorRT" is reported as "tensorrt",
// and " cpu" with its leading blank matches nothing.
TEST(ProviderTest, UnknownNamesFallBackToCpu) {
  const struct {
    const char *name, *message;
  } cases[] = {{"TensorRT", "Unsupported string: tensorrt. Fallback to cpu\n"},
               {"", "Unsupported string: . Fallback to cpu\n"},
               {" cpu", "Unsupported string:  cpu. Fallback to cpu\n"}};
  for (const auto &c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(StringToProvider(c.name), Provider::kCPU);
    // Each case captures stderr separately, so every message is checked against its own call only.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace trelvo
