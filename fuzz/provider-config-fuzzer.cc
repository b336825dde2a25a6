// Provider config files ("cpu:path", "cuda:path", ...): key=value lines whose session
// keys are applied to ONNX Runtime's session options.
#include <cstddef>
#include <cstdint>
#include <string>

#include "csrc/session.h"
#include "fuzz/fuzz-support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // As in the programs, an environment exists before session options are built (ONNX
  // Runtime logs through it).
  static const Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "");
  if (size == 0) return 0;
  // The first byte picks the provider, whose fallbacks read the config differently.
  static const char *const kProviders[] = {"cpu", "cuda", "openvino", "xnnpack"};
  const std::string provider = kProviders[data[0] % 4];
  const std::string path = trelvo::fuzzing::WriteScratchFile("provider.txt", data + 1, size - 1);
  trelvo::fuzzing::Survive([&] { trelvo::GetSessionOptionsImpl(1, provider + ":" + path); });
  return 0;
}
