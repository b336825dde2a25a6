// The recognizer implementation of stateless transducers: encoder, decoder over the last
// `context_size` tokens and joiner, decoded by greedy search or by modified beam search
// with hotwords, a neural language model and LODR. The factory creates it for a
// transducer configuration.
#ifndef TRELVO_CSRC_OFFLINE_RECOGNIZER_TRANSDUCER_IMPL_H_
#define TRELVO_CSRC_OFFLINE_RECOGNIZER_TRANSDUCER_IMPL_H_

#include <cstdint>
#include <memory>
#include <string>

#include "csrc/offline-lm.h"
#include "csrc/offline-recognizer-impl.h"
#include "csrc/offline-recognizer-transducer-common.h"
#include "csrc/offline-transducer-decoder.h"
#include "csrc/offline-transducer-model.h"
#include "csrc/symbol-table.h"

namespace trelvo {

class OfflineRecognizerTransducerImpl : public OfflineRecognizerImpl {
 public:
  // Reads the token table and the model, then builds the decoder of the decoding method:
  // greedy search loads nothing more; modified beam search loads the LM (when
  // lm_config.model is set), the BPE vocabulary and the hotword file first. Any other
  // method, and configuration or model errors, are fatal.
  explicit OfflineRecognizerTransducerImpl(const OfflineRecognizerConfig &config);
  ~OfflineRecognizerTransducerImpl() override;

  // A feature stream with the hotword file's graph (or none).
  std::unique_ptr<OfflineStream> CreateStream() const override;
  // A feature stream with a graph of its own: the phrases of `hotwords` ("/" separates
  // them) and those of the hotword file.
  std::unique_ptr<OfflineStream> CreateStream(const std::string &hotwords) const override;
  // The n streams in padded batches of similar lengths (LengthBatches), one encoder run
  // each; every stream gets the result it gets alone. Streams without feature frames get
  // empty results. ONNX Runtime errors leave as exceptions.
  void DecodeStreams(OfflineStream **ss, int32_t n) const override;
  OfflineRecognizerConfig GetConfig() const override { return GetConfigDefault(config_); }

 private:
  // The streams of one encoder run.
  void DecodeBatch(OfflineStream **ss, int32_t n) const;
  // Converts, post-processes and stores one decoder result.
  void SetResult(const OfflineTransducerDecoderResult &r, OfflineStream *s) const;

  OfflineRecognizerConfig config_;
  SymbolTable symbol_table_;
  TransducerHotwords hotwords_;
  std::unique_ptr<OfflineTransducerModel> model_;
  std::unique_ptr<OfflineLM> lm_;  // null without LM
  std::unique_ptr<OfflineTransducerDecoder> decoder_;
  int32_t unk_id_;  // id of "<unk>", -1 when the table has none
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_RECOGNIZER_TRANSDUCER_IMPL_H_
