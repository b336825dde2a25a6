// The recognizer of SenseVoice models, which the factory builds when a SenseVoice model is
// configured: low-frame-rate features prompted with a language and a text-normalisation id,
// CTC greedy decoding, and results whose first three tokens give the language, emotion and
// audio event. Models marked "Nano" run one stream at a time on the features alone and
// store their token table in Base64.
#ifndef TRELVO_CSRC_OFFLINE_RECOGNIZER_SENSE_VOICE_IMPL_H_
#define TRELVO_CSRC_OFFLINE_RECOGNIZER_SENSE_VOICE_IMPL_H_

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "csrc/length-batches.h"
#include "csrc/lfr-features.h"
#include "csrc/log.h"
#include "csrc/offline-ctc-greedy-search-decoder.h"
#include "csrc/offline-recognizer-impl.h"
#include "csrc/offline-sense-voice-model.h"
#include "csrc/symbol-table.h"
#include "csrc/token-lookup.h"

namespace trelvo {

class OfflineRecognizerSenseVoiceImpl : public OfflineRecognizerImpl {
 public:
  // Reads the token table and the model; greedy_search is the only decoding method. The
  // feature settings held by the base become those the models are trained with: samples
  // in [-1, 1) only when the model's normalize_samples says so, a Hamming window, mel banks
  // up to the Nyquist frequency, edge frames snipped.
  explicit OfflineRecognizerSenseVoiceImpl(const OfflineRecognizerConfig &config)
      : OfflineRecognizerImpl(config),
        symbol_table_(config.model_config.tokens),
        model_(std::make_unique<OfflineSenseVoiceModel>(config.model_config)) {
    if (config.decoding_method != "greedy_search") {
      TRELVO_FATAL("Only greedy_search is supported at present. Given %s",
                   config.decoding_method.c_str());
    }
    const OfflineSenseVoiceModelMetaData &meta = model_->GetModelMetadata();
    decoder_ = std::make_unique<OfflineCtcGreedySearchDecoder>(meta.blank_id);

    OfflineRecognizerConfig own = config;
    FeatureExtractorConfig &f = own.feat_config;
    f.normalize_samples = meta.normalize_samples != 0;
    f.window_type = "hamming";
    f.high_freq = 0;
    f.snip_edges = true;
    OfflineRecognizerImpl::SetConfig(own);

    if (meta.is_funasr_nano) {
      symbol_table_.ApplyBase64Decode();
    } else {
      CheckLfrNormalization("SenseVoice", meta.neg_mean, meta.inv_stddev, meta.window_size,
                            f.feature_dim);
    }
  }

  using OfflineRecognizerImpl::CreateStream;  // with hotwords: refused

  std::unique_ptr<OfflineStream> CreateStream() const override {
    return CreateStreamDefault(config());
  }

  // Nano models stream by stream; the others in runs of similar lengths (LengthBatches),
  // a run of one stream alone, two or more in one padded batch; each stream gets the result
  // it gets alone. When a run fails the error is logged and the streams of that run
  // receive no result.
  void DecodeStreams(OfflineStream **ss, int32_t n) const override {
    if (model_->GetModelMetadata().is_funasr_nano) {
      for (int32_t i = 0; i < n; ++i) DecodeOneStreamFunAsrNano(ss[i]);
      return;
    }
    DecodeInLengthBatches(ss, n, [this](OfflineStream **run, int32_t k) {
      if (k == 1) {
        DecodeOneStream(run[0]);
      } else {
        DecodeBatch(run, k, "DecodeStreams");
      }
    });
  }

  OfflineRecognizerConfig GetConfig() const override { return config(); }

  // Tokens (from position 4 on, the four prompt positions excluded, unless a Nano model),
  // their plain concatenation as text and their times: (frame - start) x frame_shift x 10
  // ms. Unless a Nano model, the symbols of the first three tokens are the language,
  // emotion and event. Ids the table lacks are logged and skipped.
  static OfflineRecognitionResult Convert(const OfflineCtcDecoderResult &src,
                                          const SymbolTable &table, int32_t frame_shift,
                                          bool is_funasr_nano) {
    OfflineRecognitionResult r;
    const int32_t start = is_funasr_nano ? 0 : 4;
    const auto frame_period = static_cast<float>(frame_shift * 0.01);
    for (size_t i = start; i < src.tokens.size(); ++i) {
      std::string s;
      if (!LookupToken(table, src.tokens[i], &s)) continue;
      r.text += s;
      r.tokens.push_back(std::move(s));
      if (i < src.timestamps.size()) {
        r.timestamps.push_back(static_cast<float>(src.timestamps[i] - start) * frame_period);
      }
    }
    r.words = src.words;
    if (!is_funasr_nano && src.tokens.size() >= 3) {
      LookupToken(table, src.tokens[0], &r.lang);
      LookupToken(table, src.tokens[1], &r.emotion);
      LookupToken(table, src.tokens[2], &r.event);
    }
    return r;
  }

 private:
  void DecodeOneStream(OfflineStream *s) const { DecodeBatch(&s, 1, "DecodeOneStream"); }

  // The n streams in one run with the language and per-stream normalisation prompts; a
  // failed run is logged under `caller`.
  void DecodeBatch(OfflineStream *const *ss, int32_t n, const char *caller) const {
    const OfflineSenseVoiceModelMetaData &meta = model_->GetModelMetadata();
    std::vector<int32_t> lengths;
    Ort::Value x = BuildLfrBatch(ss, n, Settings(), model_->Allocator(), &lengths);
    std::vector<int32_t> language(n, LanguageId());
    std::vector<int32_t> text_norm(n);
    for (int32_t i = 0; i < n; ++i) text_norm[i] = TextNormId(*ss[i]);
    // The network puts its four prompt positions before the frames.
    std::vector<int64_t> score_lengths(lengths.begin(), lengths.end());
    for (int64_t &t : score_lengths) t += 4;

    std::vector<OfflineCtcDecoderResult> results;
    try {
      Ort::Value scores = model_->Forward(std::move(x), VectorTensor(&lengths),
                                          VectorTensor(&language), VectorTensor(&text_norm));
      CheckBatchScores(scores, n, "scores");
      results = decoder_->Decode(std::move(scores), VectorTensor(&score_lengths));
    } catch (const std::exception &e) {
      TRELVO_LOGE_IN(caller, "\n\nCaught exception:\n\n%s\n\nReturn an empty result", e.what());
      return;
    }
    for (int32_t i = 0; i < n; ++i) {
      SetResult(Convert(results[i], symbol_table_, meta.window_shift, false), ss[i]);
    }
  }

  // A Nano model: the features alone, every frame of the first output decoded.
  void DecodeOneStreamFunAsrNano(OfflineStream *s) const {
    std::vector<int32_t> lengths;
    Ort::Value x = BuildLfrBatch(&s, 1, Settings(), model_->Allocator(), &lengths);
    OfflineCtcDecoderResult result;
    try {
      std::vector<Ort::Value> out = model_->ForwardFunAsrNano(std::move(x));
      CheckBatchScores(out[0], 1, "output 0");
      std::vector<int64_t> score_lengths = {out[0].GetTensorTypeAndShapeInfo().GetShape()[1]};
      result = decoder_->Decode(std::move(out[0]), VectorTensor(&score_lengths))[0];
    } catch (const std::exception &e) {
      TRELVO_LOGE("\n\nCaught exception:\n\n%s\n\nReturn an empty result", e.what());
      return;
    }
    SetResult(Convert(result, symbol_table_, model_->GetModelMetadata().window_shift, true), s);
  }

  LfrSettings Settings() const {
    const OfflineSenseVoiceModelMetaData &meta = model_->GetModelMetadata();
    return {config().feat_config.feature_dim, meta.window_size, meta.window_shift, &meta.neg_mean,
            &meta.inv_stddev};
  }

  // The language prompt of the configured language: 0 when none is configured or the model
  // does not know it.
  int32_t LanguageId() const {
    const std::string &language = config().model_config.sense_voice.language;
    if (language.empty()) return 0;
    const auto &lang2id = model_->GetModelMetadata().lang2id;
    const auto it = lang2id.find(language);
    if (it != lang2id.end()) return it->second;
    TRELVO_LOGE("Unknown language: %s. Use 0 instead.", language.c_str());
    return 0;
  }

  // The stream's "use_itn" option (an integer), else the configured use_itn, as the
  // model's text_norm prompt.
  int32_t TextNormId(const OfflineStream &s) const {
    const int32_t use_itn = s.GetOptionInt("use_itn", config().model_config.sense_voice.use_itn);
    const OfflineSenseVoiceModelMetaData &meta = model_->GetModelMetadata();
    return use_itn != 0 ? meta.with_itn_id : meta.without_itn_id;
  }

  void SetResult(OfflineRecognitionResult r, OfflineStream *s) const {
    r.text = ApplyInverseTextNormalization(std::move(r.text));
    r.text = ApplyHomophoneReplacer(std::move(r.text));
    s->SetResult(r);
  }

  SymbolTable symbol_table_;
  std::unique_ptr<OfflineSenseVoiceModel> model_;
  std::unique_ptr<OfflineCtcDecoder> decoder_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_RECOGNIZER_SENSE_VOICE_IMPL_H_
