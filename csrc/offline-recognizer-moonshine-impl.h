// The recognizer of first-generation Moonshine models: each stream's samples go through
// the preprocessor and the encoder, then the greedy search. Built by the factory.
#ifndef TRELVO_CSRC_OFFLINE_RECOGNIZER_MOONSHINE_IMPL_H_
#define TRELVO_CSRC_OFFLINE_RECOGNIZER_MOONSHINE_IMPL_H_

#include <memory>
#include <vector>

#include "csrc/offline-moonshine-model.h"
#include "csrc/offline-recognizer-moonshine-common.h"

namespace trelvo {

class OfflineRecognizerMoonshineImpl : public OfflineRecognizerMoonshineCommon {
 public:
  // Loads the token table and the four networks; a decoding method other than
  // "greedy_search" is fatal.
  explicit OfflineRecognizerMoonshineImpl(const OfflineRecognizerConfig &config);
  ~OfflineRecognizerMoonshineImpl() override;

 private:
  std::vector<OfflineMoonshineDecoderResult> Decode(Ort::Value samples) const override;

  std::unique_ptr<OfflineMoonshineModel> model_;
  std::unique_ptr<OfflineMoonshineDecoder> decoder_;  // points at the model
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_RECOGNIZER_MOONSHINE_IMPL_H_
