// What the recognizers of both Moonshine generations share: raw-sample streams, the token
// table, and decoding stream by stream, with a network error logged and leaving that
// stream's result as it was. Each generation adds its model and greedy search.
#ifndef TRELVO_CSRC_OFFLINE_RECOGNIZER_MOONSHINE_COMMON_H_
#define TRELVO_CSRC_OFFLINE_RECOGNIZER_MOONSHINE_COMMON_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "csrc/offline-moonshine-decoder.h"
#include "csrc/offline-recognizer-impl.h"
#include "csrc/symbol-table.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

class OfflineRecognizerMoonshineCommon : public OfflineRecognizerImpl {
 public:
  // A raw-sample stream at 16 kHz: the feature settings do not apply.
  std::unique_ptr<OfflineStream> CreateStream() const override;
  void DecodeStreams(OfflineStream **ss, int32_t n) const override;
  OfflineRecognizerConfig GetConfig() const override { return GetConfigDefault(config_); }

 protected:
  // Loads the token table.
  explicit OfflineRecognizerMoonshineCommon(const OfflineRecognizerConfig &config);
  ~OfflineRecognizerMoonshineCommon() override;

  // Run by the subclass once its model is loaded: a decoding method other than
  // "greedy_search" is fatal.
  void CheckDecodingMethod() const;

  // samples: float [1, N] -> the greedy search's results for the encoder output. Network
  // errors raise Ort::Exception.
  virtual std::vector<OfflineMoonshineDecoderResult> Decode(Ort::Value samples) const = 0;
  // Whether the samples are decoded to an empty result without running the networks.
  virtual bool SkipsSamples(const std::vector<float> & /*samples*/) const { return false; }

  const OfflineRecognizerConfig config_;
  SymbolTable symbol_table_;

 private:
  void DecodeStream(OfflineStream *s) const;
  // The symbols of the token ids, then inverse text normalisation and homophones.
  OfflineRecognitionResult Convert(const OfflineMoonshineDecoderResult &result) const;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_RECOGNIZER_MOONSHINE_COMMON_H_
