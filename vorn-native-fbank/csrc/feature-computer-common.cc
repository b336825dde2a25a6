#include "vorn-native-fbank/csrc/feature-computer-common.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

namespace vornfbank {

float LogEnergy(const float *x, int32_t n) {
  float sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += x[i] * x[i];
  return std::log(std::max(sum, FLT_EPSILON));
}

void CheckFrameSize(const std::vector<float> &frame, int32_t padded) {
  if (static_cast<int32_t>(frame.size()) != padded) {
    throw std::runtime_error("signal_frame has an unexpected size");
  }
}

}  // namespace vornfbank
