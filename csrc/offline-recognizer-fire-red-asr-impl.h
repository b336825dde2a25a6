// The recognizer of FireRedASR attention encoder-decoder models: fbank streams with the
// model's feature settings, features normalised with the model's mean and inverse standard
// deviation, the encoder once and the greedy search per stream. A stream whose features do
// not fit the model, or whose networks fail, is logged and left as it was; a stream without
// frames gives an empty result. Built by the factory.
#ifndef TRELVO_CSRC_OFFLINE_RECOGNIZER_FIRE_RED_ASR_IMPL_H_
#define TRELVO_CSRC_OFFLINE_RECOGNIZER_FIRE_RED_ASR_IMPL_H_

#include <cstdint>
#include <memory>

#include "csrc/offline-fire-red-asr-decoder.h"
#include "csrc/offline-fire-red-asr-model.h"
#include "csrc/offline-recognizer-impl.h"
#include "csrc/symbol-table.h"

namespace trelvo {

// Writes the feature settings FireRedASR models are trained with into `f`: mel bins up to
// the Nyquist frequency, samples scaled to 16-bit range, edges snipped.
void SetFireRedAsrFeatures(FeatureExtractorConfig *f);

class OfflineRecognizerFireRedAsrImpl : public OfflineRecognizerImpl {
 public:
  // Loads the token table and the model; a decoding method other than "greedy_search" is
  // fatal. Sets the model's feature settings.
  explicit OfflineRecognizerFireRedAsrImpl(const OfflineRecognizerConfig &config);
  ~OfflineRecognizerFireRedAsrImpl() override;

  std::unique_ptr<OfflineStream> CreateStream() const override {
    return CreateStreamDefault(config_);
  }
  // Stream by stream. Per-stream option "max_token_per_second" (integer, default 8): the
  // most tokens per second of audio.
  void DecodeStreams(OfflineStream **ss, int32_t n) const override;
  // Includes the feature settings the constructor imposed.
  OfflineRecognizerConfig GetConfig() const override { return GetConfigDefault(config_); }

 private:
  void DecodeStream(OfflineStream *s) const;
  // The symbols of the token ids, then inverse text normalisation and homophones.
  OfflineRecognitionResult Convert(const OfflineFireRedAsrDecoderResult &result) const;

  OfflineRecognizerConfig config_;
  SymbolTable symbol_table_;
  std::unique_ptr<OfflineFireRedAsrModel> model_;
  std::unique_ptr<OfflineFireRedAsrDecoder> decoder_;  // points at the model
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_RECOGNIZER_FIRE_RED_ASR_IMPL_H_
