// Frames that are the plain samples of each frame window, for models that take raw
// frames (the diarization program's raw-frame features, through OnlineRawFrames).
#ifndef VORN_NATIVE_FBANK_CSRC_RAW_FRAME_COMPUTER_H_
#define VORN_NATIVE_FBANK_CSRC_RAW_FRAME_COMPUTER_H_

#include <cstdint>
#include <cstring>
#include <vector>

#include "vorn-native-fbank/csrc/feature-window.h"

namespace vornfbank {

class RawFrameComputer {
 public:
  using Options = FrameExtractionOptions;

  // With a rectangular window, no dither, no pre-emphasis, no DC removal and no rounding to
  // a power of two, the processed frame is exactly the frame's samples.
  explicit RawFrameComputer(const FrameExtractionOptions &opts) : opts_(opts) {}

  int32_t Dim() const { return opts_.WindowSize(); }
  bool NeedRawLogEnergy() const { return false; }
  const FrameExtractionOptions &GetFrameOptions() const { return opts_; }

  void Compute(float /*signal_raw_log_energy*/, float /*vtln_warp*/,
               std::vector<float> *signal_frame, float *feature) const {
    std::memcpy(feature, signal_frame->data(), sizeof(float) * Dim());
  }

 private:
  FrameExtractionOptions opts_;
};

}  // namespace vornfbank

#endif  // VORN_NATIVE_FBANK_CSRC_RAW_FRAME_COMPUTER_H_
