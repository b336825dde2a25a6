// The recognizer implementation of every model with a CTC output layer (the nine
// OfflineCtcModel families): sets the stream features for the family, runs the network
// over one stream or a padded batch, decodes greedily or in a decoding graph and turns
// the token ids into results. The factory creates it for a CTC configuration.
#ifndef TRELVO_CSRC_OFFLINE_RECOGNIZER_CTC_IMPL_H_
#define TRELVO_CSRC_OFFLINE_RECOGNIZER_CTC_IMPL_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "csrc/offline-ctc-decoder.h"
#include "csrc/offline-ctc-model.h"
#include "csrc/offline-recognizer-impl.h"
#include "csrc/symbol-table.h"

namespace trelvo {

class OfflineRecognizerCtcImpl : public OfflineRecognizerImpl {
 public:
  // Reads the token table, then the model, then chooses the decoder; configuration errors
  // are fatal.
  explicit OfflineRecognizerCtcImpl(const OfflineRecognizerConfig &config);
  ~OfflineRecognizerCtcImpl() override;

  // A raw-sample stream for the Omnilingual family, else a feature stream with the
  // family's feature settings.
  std::unique_ptr<OfflineStream> CreateStream() const override;
  // Padded batches of streams of similar lengths (LengthBatches) when the model accepts
  // batches, else stream by stream; either way each stream gets the result it gets alone.
  // Streams without feature frames get empty results. ONNX Runtime errors leave as
  // exceptions.
  void DecodeStreams(OfflineStream **ss, int32_t n) const override;
  // Includes the feature settings imposed for the family.
  OfflineRecognizerConfig GetConfig() const override { return GetConfigDefault(config_); }

 private:
  void Init();
  // Feature streams, n >= 1, in one network run.
  void DecodeBatch(OfflineStream **ss, int32_t n) const;
  // One raw-sample stream of the Omnilingual family.
  void DecodeStream(OfflineStream *s) const;
  // The decoder's results for the n utterances of one network run (`out` as Forward gives
  // it); outputs that do not describe n utterances raise Ort::Exception.
  std::vector<OfflineCtcDecoderResult> Decode(std::vector<Ort::Value> out, int32_t n) const;
  // Converts, post-processes and stores one decoder result.
  void SetResult(const OfflineCtcDecoderResult &r, int32_t frame_shift_ms, OfflineStream *s) const;
  bool IsOmnilingual() const { return !config_.model_config.omnilingual.model.empty(); }

  OfflineRecognizerConfig config_;
  SymbolTable symbol_table_;
  std::unique_ptr<OfflineCtcModel> model_;
  std::unique_ptr<OfflineCtcDecoder> decoder_;
};

// The recognition result of one decoder result: the symbols of the token ids ("SIL" and
// "</s>" skipped, ids missing from the table skipped with a log line) as text, tokens and
// timestamps (frame index x frame_shift_ms / 1000 x subsampling_factor seconds); byte-level
// BPE text decoded; one leading blank removed.
OfflineRecognitionResult Convert(const OfflineCtcDecoderResult &src, const SymbolTable &table,
                                 int32_t frame_shift_ms, int32_t subsampling_factor);

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_RECOGNIZER_CTC_IMPL_H_
