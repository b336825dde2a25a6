// The execution providers that a provider string can name ("cpu", "cuda", ...). Session
// options pick the provider from it; unknown names fall back to the CPU.
#ifndef TRELVO_CSRC_PROVIDER_H_
#define TRELVO_CSRC_PROVIDER_H_

#include <string>

namespace trelvo {

enum class Provider {
  kCPU = 0,
  kCUDA = 1,
  kCoreML = 2,
  kXnnpack = 3,
  kNNAPI = 4,
  kTRT = 5,
  kDirectML = 6,
  kSpacemiT = 7,
  kOpenVINO = 8,
};

// Case-insensitive; any other name logs "Unsupported string: %s. Fallback to cpu" and
// gives kCPU.
Provider StringToProvider(std::string name);

}  // namespace trelvo

#endif  // TRELVO_CSRC_PROVIDER_H_
