// The acoustic model behind the CTC recognizer: runs the network of one of nine model
// families over a padded feature batch and tells the recognizer how to prepare features
// for it. `Create` picks the family from the configured model files.
#ifndef TRELVO_CSRC_OFFLINE_CTC_MODEL_H_
#define TRELVO_CSRC_OFFLINE_CTC_MODEL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "csrc/offline-model-config.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

class OfflineCtcModel {
 public:
  virtual ~OfflineCtcModel() = default;

  // The first configured family in the order dolphin, nemo_ctc, tdnn, brantel_ctc,
  // wenet_ctc, telespeech_ctc, omnilingual, medasr, fire_red_asr_ctc; none is fatal.
  static std::unique_ptr<OfflineCtcModel> Create(const OfflineModelConfig &config);

  // features: float [N, T, C] (the Omnilingual family: samples [1, S]); features_length:
  // int64 [N]. Returns the log-probabilities [N, T', V] (float) first and the output
  // lengths [N] (int64, never more than T') second.
  virtual std::vector<Ort::Value> Forward(Ort::Value features, Ort::Value features_length) = 0;

  // Whether the network reads its features channels first, [N, C, T]. The recognizer then
  // builds its batch in that layout and calls ForwardChannelsFirst, which saves the
  // transposition Forward would make.
  virtual bool FeaturesChannelsFirst() const { return false; }
  // Forward on features [N, C, T]; by default transposed to [N, T, C] for Forward.
  virtual std::vector<Ort::Value> ForwardChannelsFirst(Ort::Value features,
                                                       Ort::Value features_length);

  // Number of output classes V.
  virtual int32_t VocabSize() const = 0;
  // Input frames per output frame.
  virtual int32_t SubsamplingFactor() const = 0;
  // Allocator of the tensors the model creates; the recognizer pads batches with it.
  virtual OrtAllocator *Allocator() = 0;

  // What the recognizer writes into normalize_type of the stream features.
  virtual std::string FeatureNormalizationMethod() const { return {}; }
  // Whether Forward accepts N > 1.
  virtual bool SupportBatchProcessing() const { return true; }
  // NeMo models exported from GigaAM take their own feature settings.
  virtual bool IsGigaAM() const { return false; }

  // Normalises num_frames x feat_dim row-major features in place before Forward.
  virtual void NormalizeFeatures(float * /*features*/, int32_t /*num_frames*/,
                                 int32_t /*feat_dim*/) const {}
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_CTC_MODEL_H_
