// The recognizer implementation of NeMo transducer and TDT models: adapts the stream
// features to the model, runs the encoder over one padded batch of streams, decodes with
// the NeMo greedy or modified beam search (with hotwords and a per-stream length reward)
// and turns the tokens into results. The factory creates it for a NeMo transducer
// configuration.
#ifndef TRELVO_CSRC_OFFLINE_RECOGNIZER_TRANSDUCER_NEMO_IMPL_H_
#define TRELVO_CSRC_OFFLINE_RECOGNIZER_TRANSDUCER_NEMO_IMPL_H_

#include <cstdint>
#include <memory>
#include <string>

#include "csrc/offline-recognizer-impl.h"
#include "csrc/offline-recognizer-transducer-common.h"
#include "csrc/offline-transducer-decoder.h"
#include "csrc/offline-transducer-nemo-model.h"
#include "csrc/symbol-table.h"

namespace trelvo {

class OfflineRecognizerTransducerNeMoImpl : public OfflineRecognizerImpl {
 public:
  // Reads the token table and the model, builds the decoder of `decoding_method` (for
  // modified_beam_search also the BPE encoder and the hotwords), then PostInit. An
  // unsupported method, an unreadable hotword file and a token table that does not fit
  // the model are fatal.
  explicit OfflineRecognizerTransducerNeMoImpl(const OfflineRecognizerConfig &config);
  ~OfflineRecognizerTransducerNeMoImpl() override;

  // Feature streams with the model's feature settings and the hotword file's graph.
  std::unique_ptr<OfflineStream> CreateStream() const override;
  // The same with a graph of `hotwords` (lines, or items separated by "/") followed by the
  // hotword file's phrases.
  std::unique_ptr<OfflineStream> CreateStream(const std::string &hotwords) const override;
  // The streams in padded batches of similar lengths (LengthBatches), one encoder run
  // each; every stream gets the result it gets alone. ONNX Runtime errors leave as
  // exceptions.
  void DecodeStreams(OfflineStream **ss, int32_t n) const override;
  // Includes the feature settings adapted to the model.
  OfflineRecognizerConfig GetConfig() const override { return GetConfigDefault(config_); }

 private:
  // Adapts the feature settings to the model and checks the token table against it.
  void PostInit();
  // Streams ss[0..n-1], n >= 1, as one batch.
  void DecodeBatch(OfflineStream **ss, int32_t n) const;
  // Converts, post-processes and stores one decoder result.
  void SetResult(const OfflineTransducerDecoderResult &r, OfflineStream *s) const;

  OfflineRecognizerConfig config_;
  SymbolTable symbol_table_;
  TransducerHotwords hotwords_;
  std::unique_ptr<OfflineTransducerNeMoModel> model_;
  std::unique_ptr<OfflineTransducerDecoder> decoder_;
  int32_t unk_id_;  // id of "<unk>", -1 when the table has none
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_RECOGNIZER_TRANSDUCER_NEMO_IMPL_H_
