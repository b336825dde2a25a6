// NeMo encoder-decoder CTC: features transposed to [N, C, T] with lengths in,
// log-probabilities out; the output lengths are the input lengths divided by the
// subsampling factor. Its metadata names the feature normalisation and GigaAM exports.
#ifndef TRELVO_CSRC_OFFLINE_NEMO_ENC_DEC_CTC_MODEL_H_
#define TRELVO_CSRC_OFFLINE_NEMO_ENC_DEC_CTC_MODEL_H_

#include <string>
#include <vector>

#include "csrc/offline-ctc-model-family.h"

namespace trelvo {

class OfflineNemoEncDecCtcModel : public OfflineCtcModelFamily {
 public:
  explicit OfflineNemoEncDecCtcModel(const OfflineModelConfig &config);

  // Returns output 0 and the divided lengths, each at most output 0's frame count.
  std::vector<Ort::Value> Forward(Ort::Value features, Ort::Value features_length) override;
  bool FeaturesChannelsFirst() const override { return true; }
  std::vector<Ort::Value> ForwardChannelsFirst(Ort::Value features,
                                               Ort::Value features_length) override;

  std::string FeatureNormalizationMethod() const override { return normalize_type_; }
  bool IsGigaAM() const override { return is_giga_am_ != 0; }

 private:
  std::string normalize_type_;
  int32_t is_giga_am_ = 0;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_NEMO_ENC_DEC_CTC_MODEL_H_
