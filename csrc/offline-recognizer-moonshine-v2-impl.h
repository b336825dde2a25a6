// The recognizer of second-generation Moonshine models: each stream's samples go through
// the encoder, then the greedy search over the merged decoder; silent streams give an
// empty result without running the networks, and the token table stores its symbols in
// Base64. Built by the factory.
#ifndef TRELVO_CSRC_OFFLINE_RECOGNIZER_MOONSHINE_V2_IMPL_H_
#define TRELVO_CSRC_OFFLINE_RECOGNIZER_MOONSHINE_V2_IMPL_H_

#include <memory>
#include <vector>

#include "csrc/offline-moonshine-model-v2.h"
#include "csrc/offline-recognizer-moonshine-common.h"

namespace trelvo {

class OfflineRecognizerMoonshineV2Impl : public OfflineRecognizerMoonshineCommon {
 public:
  // Loads the token table (Base64-decoding its symbols) and both networks; a decoding
  // method other than "greedy_search" is fatal.
  explicit OfflineRecognizerMoonshineV2Impl(const OfflineRecognizerConfig &config);
  ~OfflineRecognizerMoonshineV2Impl() override;

 private:
  std::vector<OfflineMoonshineDecoderResult> Decode(Ort::Value samples) const override;
  // At least one sample and none above 1e-6 in magnitude.
  bool SkipsSamples(const std::vector<float> &samples) const override;

  std::unique_ptr<OfflineMoonshineModelV2> model_;
  std::unique_ptr<OfflineMoonshineDecoder> decoder_;  // points at the model
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_RECOGNIZER_MOONSHINE_V2_IMPL_H_
