// The recognizer of Paraformer models, which the factory builds when a Paraformer model is
// configured: low-frame-rate features of streams of similar lengths in padded batches, one
// network run per batch, greedy decoding, and text in which "@@" pieces join into words
// and CJK characters need no blanks. Timestamps come from the model's peak signal when it gives
// one.
#ifndef TRELVO_CSRC_OFFLINE_RECOGNIZER_PARAFORMER_IMPL_H_
#define TRELVO_CSRC_OFFLINE_RECOGNIZER_PARAFORMER_IMPL_H_

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "csrc/length-batches.h"
#include "csrc/lfr-features.h"
#include "csrc/log.h"
#include "csrc/offline-paraformer-greedy-search-decoder.h"
#include "csrc/offline-paraformer-model.h"
#include "csrc/offline-recognizer-impl.h"
#include "csrc/symbol-table.h"
#include "csrc/token-lookup.h"

namespace trelvo {

class OfflineRecognizerParaformerImpl : public OfflineRecognizerImpl {
 public:
  // Reads the token table and the model; greedy_search is the only decoding method and the
  // token table must hold "</s>". Streams get the features the models are trained with:
  // samples in the 16-bit range, a Hamming window, mel banks up to the Nyquist frequency,
  // edge frames snipped.
  explicit OfflineRecognizerParaformerImpl(const OfflineRecognizerConfig &config)
      : OfflineRecognizerImpl(config),
        config_(config),
        symbol_table_(config_.model_config.tokens),
        model_(std::make_unique<OfflineParaformerModel>(config_.model_config)) {
    if (config_.decoding_method != "greedy_search") {
      TRELVO_FATAL("Only greedy_search is supported at present. Given %s",
                   config_.decoding_method.c_str());
    }
    if (!symbol_table_.Contains("</s>")) {
      TRELVO_FATAL("'%s' has no symbol </s>: a Paraformer model ends every utterance with it",
                   config_.model_config.tokens.c_str());
    }
    decoder_ = std::make_unique<OfflineParaformerGreedySearchDecoder>(symbol_table_["</s>"]);

    FeatureExtractorConfig &f = config_.feat_config;
    f.normalize_samples = false;
    f.window_type = "hamming";
    f.high_freq = 0;
    f.snip_edges = true;
    CheckLfrNormalization("Paraformer", model_->NegativeMean(), model_->InverseStdDev(),
                          model_->LfrWindowSize(), f.feature_dim);
  }

  using OfflineRecognizerImpl::CreateStream;  // with hotwords: refused

  std::unique_ptr<OfflineStream> CreateStream() const override {
    return CreateStreamDefault(config_);
  }

  // The n streams in runs of similar lengths (LengthBatches), each stream with the result
  // it gets alone. When a run fails (or gives outputs the decoder cannot read) the error is
  // logged and no stream of that run receives a result.
  void DecodeStreams(OfflineStream **ss, int32_t n) const override {
    DecodeInLengthBatches(ss, n, [this](OfflineStream **run, int32_t k) { DecodeBatch(run, k); });
  }

  OfflineRecognizerConfig GetConfig() const override { return GetConfigDefault(config_); }

  // Tokens, timestamps and text of one decoder result. A symbol ending in "@@" starts or
  // continues a word; the next symbol that does not end in it closes the word. Other
  // symbols starting with an ASCII byte stand apart with a blank before them; symbols
  // starting with a multi-byte character join their neighbours, with one blank after an
  // ASCII symbol. The text keeps its leading blank. Ids the table lacks are logged and
  // skipped.
  static OfflineRecognitionResult Convert(const OfflineParaformerDecoderResult &src,
                                          const SymbolTable &table) {
    OfflineRecognitionResult r;
    bool mergeable = false;
    bool prev_is_ascii = false;  // the previous symbol starts with a byte below 0x80
    for (size_t i = 0; i < src.tokens.size(); ++i) {
      std::string s;
      if (!LookupToken(table, src.tokens[i], &s)) continue;
      const bool has_prev = !r.tokens.empty();
      r.tokens.push_back(s);
      if (!src.timestamps.empty()) r.timestamps.push_back(src.timestamps[i]);

      const bool is_ascii = static_cast<unsigned char>(s[0]) < 0x80;
      if (s.size() >= 2 && s.compare(s.size() - 2, 2, "@@") == 0) {
        s.resize(s.size() - 2);
        if (!mergeable) {
          r.text += ' ';
          mergeable = true;
        }
        r.text += s;
      } else if (is_ascii) {
        if (!mergeable) r.text += ' ';
        mergeable = false;
        r.text += s;
      } else {
        mergeable = false;
        if (has_prev && prev_is_ascii) r.text += ' ';
        r.text += s;
      }
      prev_is_ascii = is_ascii;
    }
    return r;
  }

 private:
  // The n >= 1 streams in one network run; a failed run is logged under DecodeStreams.
  void DecodeBatch(OfflineStream **ss, int32_t n) const {
    const LfrSettings settings = {config_.feat_config.feature_dim, model_->LfrWindowSize(),
                                  model_->LfrWindowShift(), &model_->NegativeMean(),
                                  &model_->InverseStdDev()};
    std::vector<int32_t> lengths;
    Ort::Value x = BuildLfrBatch(ss, n, settings, model_->Allocator(), &lengths);
    std::vector<OfflineParaformerDecoderResult> results;
    try {
      results = Decode(model_->Forward(std::move(x), VectorTensor(&lengths)), n);
    } catch (const std::exception &e) {
      TRELVO_LOGE_IN("DecodeStreams", "\n\nCaught exception:\n\n%s\n\nReturn an empty result",
                     e.what());
      return;
    }
    for (int32_t i = 0; i < n; ++i) {
      OfflineRecognitionResult r = Convert(results[i], symbol_table_);
      r.text = ApplyInverseTextNormalization(std::move(r.text));
      r.text = ApplyHomophoneReplacer(std::move(r.text));
      ss[i]->SetResult(r);
    }
  }

  // The decoder's results for the n utterances of one run; outputs that the decoder would
  // read past their ends raise Ort::Exception. A fourth output is the peak signal.
  std::vector<OfflineParaformerDecoderResult> Decode(std::vector<Ort::Value> out, int32_t n) const {
    if (out.size() < 2) {
      throw Ort::Exception("The model gives " + std::to_string(out.size()) +
                               " output(s); a Paraformer model gives scores and token counts",
                           ORT_INVALID_GRAPH);
    }
    CheckBatchScores(out[0], n, "output 0");
    Ort::Value peaks = out.size() >= 4 ? std::move(out[3]) : Ort::Value{nullptr};
    return decoder_->Decode(std::move(out[0]), std::move(out[1]), std::move(peaks));
  }

  OfflineRecognizerConfig config_;
  SymbolTable symbol_table_;
  std::unique_ptr<OfflineParaformerModel> model_;
  std::unique_ptr<OfflineParaformerDecoder> decoder_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_RECOGNIZER_PARAFORMER_IMPL_H_
