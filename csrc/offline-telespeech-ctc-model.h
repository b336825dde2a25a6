// TeleSpeech CTC: MFCC features [1, T, 40] alone in, time-major log-probabilities
// [T', 1, V] out (returned batch-major); one utterance per run, per-feature normalised
// features, subsampling factor 4.
#ifndef TRELVO_CSRC_OFFLINE_TELESPEECH_CTC_MODEL_H_
#define TRELVO_CSRC_OFFLINE_TELESPEECH_CTC_MODEL_H_

#include <string>
#include <vector>

#include "csrc/offline-ctc-model-family.h"

namespace trelvo {

class OfflineTeleSpeechCtcModel : public OfflineCtcModelFamily {
 public:
  explicit OfflineTeleSpeechCtcModel(const OfflineModelConfig &config);

  // A batch of more than one utterance is logged and run all the same.
  std::vector<Ort::Value> Forward(Ort::Value features, Ort::Value features_length) override;

  std::string FeatureNormalizationMethod() const override { return "per_feature"; }
  bool SupportBatchProcessing() const override { return false; }
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_TELESPEECH_CTC_MODEL_H_
