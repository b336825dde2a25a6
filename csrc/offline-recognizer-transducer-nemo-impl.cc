/*
 * Runs NeMo transducer and TDT models offline. The constructor loads tokens, hotwords and the
 * model and picks a greedy or modified beam search decoder; PostInit then rewrites
 * config_.feat_config to match the model before any stream is created from it. DecodeStreams
 * groups streams by length, and each group is padded into one feature batch, run once through the
 * encoder, transposed to frame-major order and searched by the decoder. SetResult turns each token
 * result into text, trims one leading space and applies inverse text normalization and homophone
 * replacement.
 */
#include "csrc/offline-recognizer-transducer-nemo-impl.h"

#include <utility>
#include <vector>

#include "csrc/length-batches.h"
#include "csrc/log.h"
#include "csrc/offline-transducer-greedy-search-nemo-decoder.h"
#include "csrc/offline-transducer-modified-beam-search-nemo-decoder.h"
#include "csrc/onnx-utils.h"

namespace trelvo {
namespace {

// NeMo encoders take silence in the padded frames as zeros.
constexpr float kPaddingValue = 0.0f;

// Returns -1 when the table has no <unk>; the beam search receives this value as unk_id_.
int32_t UnkId(const SymbolTable &table) { return table.Contains("<unk>") ? table["<unk>"] : -1; }

}  // namespace

// Members initialize in declaration order, so symbol_table_ exists before hotwords_ takes its
// address, and model_ exists before unk_id_ and the decoder.
OfflineRecognizerTransducerNeMoImpl::OfflineRecognizerTransducerNeMoImpl(
    const OfflineRecognizerConfig &config)
    : OfflineRecognizerImpl(config),
      config_(config),
      symbol_table_(config_.model_config.tokens),
      hotwords_(config_, &symbol_table_),
      model_(std::make_unique<OfflineTransducerNeMoModel>(config_.model_config)),
      unk_id_(UnkId(symbol_table_)) {
  if (config_.decoding_method == "greedy_search") {
    decoder_ = std::make_unique<OfflineTransducerGreedySearchNeMoDecoder>(
        model_.get(), config_.blank_penalty, model_->IsTDT());
  } else if (config_.decoding_method == "modified_beam_search") {
    // Hotwords are loaded only here, so greedy search ignores the hotword file entirely, even an
    // unreadable one.
    hotwords_.Load("Some hotwords failed to encode and were skipped. See above for details.");
    decoder_ = std::make_unique<OfflineTransducerModifiedBeamSearchNeMoDecoder>(
        model_.get(), config_.max_active_paths, unk_id_, config_.blank_penalty, model_->IsTDT(),
        config_.hotwords_score);
  } else {
    TRELVO_FATAL("Unsupported decoding method: %s", config_.decoding_method.c_str());
  }
  // Must run after the model is loaded and before CreateStream, which builds streams from
  // config_.feat_config.
  PostInit();
}

OfflineRecognizerTransducerNeMoImpl::~OfflineRecognizerTransducerNeMoImpl() = default;

void OfflineRecognizerTransducerNeMoImpl::PostInit() {
  FeatureExtractorConfig &f = config_.feat_config;
  // A metadata dimension of 0 or less keeps the configured feature_dim.
  if (model_->FeatureDim() > 0) f.feature_dim = model_->FeatureDim();
  f.normalize_type = model_->FeatureNormalizationMethod();
  f.low_freq = 0;
  f.remove_dc_offset = false;
  if (model_->IsGigaAM()) {
    f.high_freq = 8000;
    f.preemph_coeff = 0;
    f.window_type = "hann";
    // Set after the metadata dimension, so GigaAM uses 64 bins whatever the metadata says.
    f.feature_dim = 64;
    f.round_to_power_of_two = false;
  } else {
    f.is_librosa = true;
  }

  const int32_t vocab_size = model_->VocabSize();
  if (!symbol_table_.Contains("<blk>")) {
    TRELVO_FATAL("tokens.txt does not include the blank token <blk>");
  }
  // Example: with vocab_size 6 the blank must have id 5, and the next check also requires exactly
  // 6 symbols.
  if (symbol_table_["<blk>"] + 1 != vocab_size) TRELVO_FATAL("<blk> is not the last token!");
  if (symbol_table_.NumSymbols() != vocab_size) {
    TRELVO_FATAL("number of lines in tokens.txt %d != %d (vocab_size)", symbol_table_.NumSymbols(),
                 vocab_size);
  }
}

std::unique_ptr<OfflineStream> OfflineRecognizerTransducerNeMoImpl::CreateStream() const {
  return hotwords_.CreateStream(config_.feat_config);
}

std::unique_ptr<OfflineStream> OfflineRecognizerTransducerNeMoImpl::CreateStream(
    const std::string &hotwords) const {
  return hotwords_.CreateStream(config_.feat_config, hotwords);
}

void OfflineRecognizerTransducerNeMoImpl::DecodeStreams(OfflineStream **ss, int32_t n) const {
  // DecodeInLengthBatches hands each group of streams of similar length to DecodeBatch as one
  // encoder run.
  DecodeInLengthBatches(ss, n, [this](OfflineStream **run, int32_t k) { DecodeBatch(run, k); });
}

void OfflineRecognizerTransducerNeMoImpl::DecodeBatch(OfflineStream **ss, int32_t n) const {
  // The frames are written once, channels first as the encoder reads them.
  FeatureBatch batch = BatchFeatures(ss, n, kPaddingValue, model_->Allocator(), true);
  // Default results are empty, so the streams get empty text when the encoder is skipped.
  std::vector<OfflineTransducerDecoderResult> results(n);
  // Waves shorter than one frame only: nothing for the encoder to work on (encoders refuse
  // empty input). Their empty results still pass through the text stages.
  if (batch.max_frames > 0) {
    std::vector<Ort::Value> out =
        model_->RunEncoder(std::move(batch.features), std::move(batch.lengths));
    // The encoder writes [N, C, T]; the searches read frame after frame.
    Ort::Value encoder_out = SwapLastTwoAxes(model_->Allocator(), &out[0]);
    results = decoder_->Decode(std::move(encoder_out), std::move(out[1]), ss, n);
  }
  for (int32_t i = 0; i < n; ++i) SetResult(results[i], ss[i]);
}

void OfflineRecognizerTransducerNeMoImpl::SetResult(const OfflineTransducerDecoderResult &r,
                                                    OfflineStream *s) const {
  // The subsampling factor relates encoder frames to feature frames for the timestamps;
  // remove_cjk_space is a per-stream option that defaults to 1.
  OfflineRecognitionResult result = Convert(r, symbol_table_, model_->SubsamplingFactor(),
                                            s->GetOptionInt("remove_cjk_space", 1));
  // Only one leading space is removed; text made of several spaces keeps the rest.
  if (!result.text.empty() && result.text[0] == ' ') result.text.erase(0, 1);
  result.text = ApplyInverseTextNormalization(std::move(result.text));
  result.text = ApplyHomophoneReplacer(std::move(result.text));
  s->SetResult(result);
}

}  // namespace trelvo
