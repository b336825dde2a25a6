// What the two transducer recognizers (stateless and NeMo) share around their models and
// decoders: the padded feature batch of a decoding call, the conversion of a decoder
// result into the recognition result, and the hotwords of the hotword file and of
// per-stream hotword texts with the graphs built from them.
#ifndef TRELVO_CSRC_OFFLINE_RECOGNIZER_TRANSDUCER_COMMON_H_
#define TRELVO_CSRC_OFFLINE_RECOGNIZER_TRANSDUCER_COMMON_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "csrc/context-graph.h"
#include "csrc/feature-extractor-config.h"
#include "csrc/offline-recognition-result.h"
#include "csrc/offline-recognizer-config.h"
#include "csrc/offline-stream.h"
#include "csrc/offline-transducer-decoder.h"
#include "csrc/symbol-table.h"
#include "onnxruntime_cxx_api.h"  // NOLINT
#include "tokmill/csrc/bpe-encoder.h"

namespace trelvo {

// The features of the streams of one decoding call as an encoder takes them.
struct FeatureBatch {
  Ort::Value features{nullptr};  // float [n, max_frames, D] (or [n, D, max_frames])
  Ort::Value lengths{nullptr};   // int64 [n], each stream's frame count
  int64_t max_frames = 0;        // 0: no stream has a frame
};

// The frames of ss[0..n-1] (n >= 1; D = the first stream's feature dimension), written
// once, in place, into the batch, with `padding_value` after each stream's last frame.
// With `channels_first` the features are [n, D, max_frames], as encoders that read
// channels first take them. Tensors are allocated with `allocator`.
FeatureBatch BatchFeatures(OfflineStream **ss, int32_t n, float padding_value,
                           OrtAllocator *allocator, bool channels_first = false);

// The recognition result of one decoder result. Each token's symbol is appended to the
// text and listed among the tokens (a single byte outside printable ASCII as <0x..>);
// token ids missing from the table are logged and skipped with their timestamp, duration
// and log-probability. A byte-level BPE text is decoded; with `remove_cjk_space` non-zero
// the blanks between CJK characters are removed. Timestamps and durations are encoder
// frames times `frame_factor` x 10 ms.
OfflineRecognitionResult Convert(const OfflineTransducerDecoderResult &src,
                                 const SymbolTable &table, int32_t frame_factor,
                                 int32_t remove_cjk_space);

// Token-id lists of hotword phrases with their boosting scores (empty, or one per phrase;
// 0 means the graph's default bonus).
struct HotwordList {
  std::vector<std::vector<int32_t>> phrases;
  std::vector<float> scores;
};

// The phrases of one stream: those given for it first, then those of the hotword file.
// When either side has scores, the side without them gets `default_score` for each of
// its phrases; when neither has any, the score list stays empty.
HotwordList MergeHotwords(HotwordList per_stream, const HotwordList &file, float default_score);

// The hotwords of a transducer recognizer: its BPE encoder for BPE modelling units, the
// phrases of its hotword file, the graph built from them (shared by every stream created
// without hotwords of its own) and graphs for per-stream hotword texts.
class TransducerHotwords {
 public:
  // Nothing is loaded yet: streams get no graph, and per-stream hotwords of a BPE
  // modelling unit are skipped (no encoder). `symbol_table` must outlive this object.
  TransducerHotwords(const OfflineRecognizerConfig &config, const SymbolTable *symbol_table);
  ~TransducerHotwords();

  TransducerHotwords(const TransducerHotwords &) = delete;
  TransducerHotwords &operator=(const TransducerHotwords &) = delete;

  // For modified beam search: builds the BPE encoder when `bpe_vocab` is set, then reads
  // the hotword file when `hotwords_file` is set and builds its graph. A file that cannot
  // be opened is fatal; lines that cannot be encoded are logged and skipped, and then
  // `failure_message` is logged. Its log lines name the recognizer's step InitHotwords
  // (and those of per-stream hotwords its step CreateStream).
  void Load(const char *failure_message);

  // The stream of a recognizer without hotwords of its own.
  std::unique_ptr<OfflineStream> CreateStream(const FeatureExtractorConfig &feat_config) const;
  // A stream with a graph of its own: the phrases of `hotwords` (lines, or items separated
  // by "/") merged with those of the file.
  std::unique_ptr<OfflineStream> CreateStream(const FeatureExtractorConfig &feat_config,
                                              const std::string &hotwords) const;

  // The phrases of `hotwords` merged with those of the file, as CreateStream builds its
  // graph from them.
  HotwordList PhrasesFor(const std::string &hotwords) const;
  const HotwordList &FilePhrases() const { return file_; }
  // The graph of the hotword file; null without one.
  const ContextGraphPtr &Graph() const { return graph_; }

 private:
  const SymbolTable *symbol_table_;
  const std::string modeling_unit_;
  const std::string bpe_vocab_;
  const std::string hotwords_file_;
  const float hotwords_score_;
  std::unique_ptr<tokmill::BpeEncoder> bpe_encoder_;  // null unless loaded
  HotwordList file_;
  ContextGraphPtr graph_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_RECOGNIZER_TRANSDUCER_COMMON_H_
