// Delta (time-derivative) features by a regression window, over a whole matrix. Used by
// the pitch post-processing for the delta of the log pitch.
#ifndef VORN_NATIVE_FBANK_CSRC_DELTAS_H_
#define VORN_NATIVE_FBANK_CSRC_DELTAS_H_

#include <cstdint>
#include <vector>

#include "vorn-native-fbank/csrc/matrix.h"

namespace vornfbank {

struct DeltaFeaturesOptions {
  int32_t order = 2;   // number of derivative orders
  int32_t window = 2;  // half-width of the regression window
};

// scales[i] for i = 0 ... order: the regression coefficients of derivative i.
std::vector<std::vector<float>> DeltaScales(int32_t order, int32_t window);

// output: T x D * (order + 1); the first D columns copy the input. Throws
// std::invalid_argument for an empty input, an order outside [0, 1000) or a window
// outside (0, 1000).
void ComputeDeltas(const DeltaFeaturesOptions &opts, const FloatMatrix &input, FloatMatrix *output);

}  // namespace vornfbank

#endif  // VORN_NATIVE_FBANK_CSRC_DELTAS_H_
