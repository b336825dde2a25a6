// Pieces shared by the fbank and MFCC computers: the log energy of a windowed frame and
// the energy floor.
#ifndef VORN_NATIVE_FBANK_CSRC_FEATURE_COMPUTER_COMMON_H_
#define VORN_NATIVE_FBANK_CSRC_FEATURE_COMPUTER_COMMON_H_

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vornfbank {

// ln(max(sum of squares, float epsilon)) over x[0 .. n - 1], summed in float in order.
float LogEnergy(const float *x, int32_t n);

// max(log_energy_floor, energy) when energy_floor > 0, else energy.
inline float FloorEnergy(float energy, float energy_floor, float log_energy_floor) {
  return energy_floor > 0.0f ? std::max(log_energy_floor, energy) : energy;
}

// Throws std::runtime_error "signal_frame has an unexpected size" unless the frame holds
// exactly `padded` floats.
void CheckFrameSize(const std::vector<float> &frame, int32_t padded);

class Rfft;

// Checks the frame size, takes the log energy of the windowed frame when
// `energy_of_windowed_frame` is set (else returns raw_log_energy), then replaces the frame
// by its power spectrum (first padded/2 + 1 entries).
float PowerSpectrumAndEnergy(bool energy_of_windowed_frame, float raw_log_energy, Rfft *rfft,
                             std::vector<float> *frame, int32_t padded);

}  // namespace vornfbank

#endif  // VORN_NATIVE_FBANK_CSRC_FEATURE_COMPUTER_COMMON_H_
