/*
 * Turns a provider name into a Provider by lowercasing it and looking it up in a fixed name table.
 * Any other name is logged and mapped to the CPU.
 */
#include "csrc/provider.h"

#include <cctype>
#include <utility>

#include "csrc/log.h"

namespace trelvo {

Provider StringToProvider(std::string name) {
  // The cast to unsigned char keeps bytes above 0x7F valid for std::tolower, which only takes
  // values representable as unsigned char or EOF.
  for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static constexpr std::pair<const char *, Provider> kNames[] = {
      {"cpu", Provider::kCPU},           {"cuda", Provider::kCUDA},
      {"coreml", Provider::kCoreML},     {"xnnpack", Provider::kXnnpack},
      {"nnapi", Provider::kNNAPI},       {"trt", Provider::kTRT},
      {"directml", Provider::kDirectML}, {"spacemit", Provider::kSpacemiT},
      {"openvino", Provider::kOpenVINO},
  };
  for (const auto &[text, provider] : kNames) {
    if (name == text) return provider;
  }
  // The message shows the lowercased name, for example "tensorrt" for "TensorRT".
  TRELVO_LOGE("Unsupported string: %s. Fallback to cpu", name.c_str());
  return Provider::kCPU;
}

}  // namespace trelvo
