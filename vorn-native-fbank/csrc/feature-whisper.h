// Linear mel energies of a 400-point spectrum at 16 kHz for Whisper-style models (the
// logarithm and scaling are applied later by the recognizer's front end). Driven by the
// online wrapper (OnlineWhisperFbank).
#ifndef VORN_NATIVE_FBANK_CSRC_FEATURE_WHISPER_H_
#define VORN_NATIVE_FBANK_CSRC_FEATURE_WHISPER_H_

#include <cstdint>
#include <vector>

#include "vorn-native-fbank/csrc/feature-window.h"
#include "vorn-native-fbank/csrc/mel-computations.h"
#include "vorn-native-fbank/csrc/rfft.h"

namespace vornfbank {

struct WhisperFeatureOptions {
  FrameExtractionOptions frame_opts;  // replaced by the fixed 16 kHz framing
  int32_t dim = 80;                   // number of mel bins
};

class WhisperFeatureComputer {
 public:
  using Options = WhisperFeatureOptions;

  explicit WhisperFeatureComputer(const WhisperFeatureOptions &opts);
  WhisperFeatureComputer(const WhisperFeatureComputer &) = delete;
  WhisperFeatureComputer &operator=(const WhisperFeatureComputer &) = delete;

  int32_t Dim() const { return opts_.dim; }
  bool NeedRawLogEnergy() const { return false; }
  const FrameExtractionOptions &GetFrameOptions() const { return opts_.frame_opts; }

  // `signal_frame` holds 400 processed samples; `feature` receives dim energies.
  void Compute(const std::vector<float> &signal_frame, float *feature);
  // The online wrapper's form; the energy and warp factor play no part.
  void Compute(float /*signal_raw_log_energy*/, float /*vtln_warp*/,
               std::vector<float> *signal_frame, float *feature) {
    Compute(*signal_frame, feature);
  }

 private:
  WhisperFeatureOptions opts_;
  MelBanks banks_;
  ComplexDft dft_;
  std::vector<float> spectrum_;
};

}  // namespace vornfbank

#endif  // VORN_NATIVE_FBANK_CSRC_FEATURE_WHISPER_H_
