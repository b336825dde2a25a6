/*
 * Runs the frame steps shared by the fbank and MFCC computers on the caller's buffer: a size
 * check, the log energy, then the real FFT and the power spectrum. The energy is read before the
 * FFT overwrites the samples.
 */
#include "vorn-native-fbank/csrc/feature-computer-common.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "vorn-native-fbank/csrc/rfft.h"

namespace vornfbank {

float LogEnergy(const float *x, int32_t n) {
  float sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += x[i] * x[i];
  // The FLT_EPSILON floor keeps an all-zero frame from giving log(0).
  return std::log(std::max(sum, FLT_EPSILON));
}

void CheckFrameSize(const std::vector<float> &frame, int32_t padded) {
  if (static_cast<int32_t>(frame.size()) != padded) {
    throw std::runtime_error("signal_frame has an unexpected size");
  }
}

float PowerSpectrumAndEnergy(bool energy_of_windowed_frame, float raw_log_energy, Rfft *rfft,
                             std::vector<float> *frame, int32_t padded) {
  CheckFrameSize(*frame, padded);
  float *x = frame->data();
  const float energy = energy_of_windowed_frame ? LogEnergy(x, padded) : raw_log_energy;
  rfft->Compute(x);
  ComputePowerSpectrum(x, padded);
  return energy;
}

}  // namespace vornfbank
