/*
 * Turns a transducer configuration into a working recognizer. The constructor reads the token
 * table and model and picks a decoder, and the TransducerHotwords member owns every hotword graph
 * handed to new streams. DecodeStreams splits the streams into groups; DecodeBatch pads, encodes
 * and decodes each group, and SetResult stores each converted result. Members are built in
 * declaration order, so the config copy and the token table exist before hotwords_ takes a pointer
 * to the table.
 */
#include "csrc/offline-recognizer-transducer-impl.h"

#include <utility>
#include <vector>

#include "csrc/length-batches.h"
#include "csrc/log.h"
#include "csrc/offline-rnn-lm.h"
#include "csrc/offline-transducer-greedy-search-decoder.h"
#include "csrc/offline-transducer-modified-beam-search-decoder.h"

namespace trelvo {
namespace {

// ln(1e-10): the log-mel value of silence, for padded feature frames.
constexpr float kPaddingValue = -23.02585f;
// Input frames of 10 ms per encoder frame.
constexpr int32_t kFrameFactor = 4;

}  // namespace

OfflineRecognizerTransducerImpl::OfflineRecognizerTransducerImpl(
    const OfflineRecognizerConfig &config)
    : OfflineRecognizerImpl(config),
      config_(config),
      symbol_table_(config_.model_config.tokens),
      hotwords_(config_, &symbol_table_),
      model_(std::make_unique<OfflineTransducerModel>(config_.model_config)),
      unk_id_(symbol_table_.Contains("<unk>") ? symbol_table_["<unk>"] : -1) {
  // Greedy search never calls Load, so no BPE vocabulary or hotword file is read and streams get
  // no graph.
  if (config_.decoding_method == "greedy_search") {
    decoder_ = std::make_unique<OfflineTransducerGreedySearchDecoder>(model_.get(), unk_id_,
                                                                      config_.blank_penalty);
  } else if (config_.decoding_method == "modified_beam_search") {
    // The LM is built before the decoder that takes lm_.get(), which is null when there is no LM.
    if (!config_.lm_config.model.empty()) lm_ = std::make_unique<OfflineRnnLM>(config_.lm_config);
    hotwords_.Load(
        "Failed to encode some hotwords, skip them already, see logs above for details.");
    decoder_ = std::make_unique<OfflineTransducerModifiedBeamSearchDecoder>(
        model_.get(), lm_.get(), config_.max_active_paths, config_.lm_config.scale, unk_id_,
        config_.blank_penalty);
  } else {
    // Fatal, so decoder_ is never left null for DecodeBatch.
    TRELVO_FATAL("Unsupported decoding method: %s", config_.decoding_method.c_str());
  }
}

OfflineRecognizerTransducerImpl::~OfflineRecognizerTransducerImpl() = default;

std::unique_ptr<OfflineStream> OfflineRecognizerTransducerImpl::CreateStream() const {
  return hotwords_.CreateStream(config_.feat_config);
}

std::unique_ptr<OfflineStream> OfflineRecognizerTransducerImpl::CreateStream(
    const std::string &hotwords) const {
  return hotwords_.CreateStream(config_.feat_config, hotwords);
}

void OfflineRecognizerTransducerImpl::DecodeStreams(OfflineStream **ss, int32_t n) const {
  // DecodeInLengthBatches hands each group of streams to DecodeBatch, with one encoder run per
  // group.
  DecodeInLengthBatches(ss, n, [this](OfflineStream **run, int32_t k) { DecodeBatch(run, k); });
}

void OfflineRecognizerTransducerImpl::DecodeBatch(OfflineStream **ss, int32_t n) const {
  FeatureBatch batch = BatchFeatures(ss, n, kPaddingValue, model_->Allocator());
  // The default results stay empty when the encoder is skipped, so every stream still goes through
  // SetResult.
  std::vector<OfflineTransducerDecoderResult> results(n);
  // Waves shorter than one frame only: nothing for the encoder to work on.
  if (batch.max_frames > 0) {
    auto [encoder_out, encoder_out_length] =
        model_->RunEncoder(std::move(batch.features), std::move(batch.lengths));
    results = decoder_->Decode(std::move(encoder_out), std::move(encoder_out_length), ss, n);
  }
  // Results line up with ss by index.
  for (int32_t i = 0; i < n; ++i) SetResult(results[i], ss[i]);
}

void OfflineRecognizerTransducerImpl::SetResult(const OfflineTransducerDecoderResult &r,
                                                OfflineStream *s) const {
  OfflineRecognitionResult result =
      Convert(r, symbol_table_, kFrameFactor, s->GetOptionInt("remove_cjk_space", 1));
  // Inverse text normalization runs on the converted text, before the homophone replacer.
  result.text = ApplyInverseTextNormalization(std::move(result.text));
  result.text = ApplyHomophoneReplacer(std::move(result.text));
  s->SetResult(result);
}

}  // namespace trelvo
