/*
 * Builds the recognizer for CTC-output models. Construction reads the token table and model,
 * rewrites the feature settings for the configured family and picks a decoder: a graph decoder
 * when ctc_fst_decoder_config.graph is set, else greedy search over the table's blank id. Decoding
 * takes one of three paths: Omnilingual streams one by one as raw samples, batch-capable models as
 * padded length batches, other models one stream per network run. Each path ends in Decode, which
 * checks the network outputs, and SetResult, which turns the ids into text via Convert and
 * post-processes it.
 */
#include "csrc/offline-recognizer-ctc-impl.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "csrc/length-batches.h"
#include "csrc/log.h"
#include "csrc/offline-ctc-fst-decoder.h"
#include "csrc/offline-ctc-greedy-search-decoder.h"
#include "csrc/pad-sequence.h"
#include "csrc/token-lookup.h"

namespace trelvo {
namespace {

// ln(1e-10): the value of padded feature frames.
constexpr float kPaddingValue = -23.02585f;

// The feature settings each family's network was trained with. Later blocks overwrite
// earlier ones when several families are configured; families not listed keep the
// user's settings.
void ImposeFamilyFeatures(const OfflineModelConfig &mc, const OfflineCtcModel &model,
                          FeatureExtractorConfig *f) {
  // This tests the telespeech_ctc string itself, unlike the other families, which test a .model
  // field.
  if (!mc.telespeech_ctc.empty()) {
    f->normalize_samples = false;
    f->snip_edges = true;
    f->is_mfcc = true;
    f->num_ceps = 40;
    f->feature_dim = 40;
    f->low_freq = 40;
    f->high_freq = -200;
    f->use_energy = false;
  }
  if (!mc.nemo_ctc.model.empty()) {
    f->low_freq = 0;
    f->remove_dc_offset = false;
    // GigaAM models keep preemphasis off and a 64-bin Hann window. Other NeMo models use the
    // librosa-style filterbank with high_freq 0.
    if (model.IsGigaAM()) {
      f->high_freq = 8000;
      f->preemph_coeff = 0;
      f->window_type = "hann";
      f->feature_dim = 64;
    } else {
      f->high_freq = 0;
      f->is_librosa = true;
      f->window_type = "hann";
    }
  }
  if (!mc.dolphin.model.empty()) {
    f->low_freq = 0;
    f->high_freq = 8000;
    f->dither = 0;
    f->remove_dc_offset = false;
    f->preemph_coeff = 0;
    f->window_type = "hann";
    f->feature_dim = 80;
    f->is_librosa = true;
    f->frame_length_ms = 31.25;
    f->snip_edges = false;
  }
  if (!mc.wenet_ctc.model.empty()) {
    f->normalize_samples = false;
    f->dither = 1.0;
  }
  if (!mc.medasr.model.empty()) {
    f->low_freq = 125;
    f->high_freq = 7500;
    f->dither = 0;
    f->remove_dc_offset = false;
    f->preemph_coeff = 0;
    f->window_type = "hanning";
    f->feature_dim = 128;
    f->snip_edges = true;
  }
  if (!mc.fire_red_asr_ctc.model.empty()) {
    f->normalize_samples = false;
    f->snip_edges = true;
    f->high_freq = 0;
  }
  // This runs for every family, so the model's answer replaces any normalize_type the user set.
  f->normalize_type = model.FeatureNormalizationMethod();
}

// Wraps host buffers such as the lengths vector as ONNX Runtime tensors.
Ort::MemoryInfo CpuMemoryInfo() {
  return Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
}

}  // namespace

OfflineRecognitionResult Convert(const OfflineCtcDecoderResult &src, const SymbolTable &table,
                                 int32_t frame_shift_ms, int32_t subsampling_factor) {
  OfflineRecognitionResult r;
  r.tokens.reserve(src.tokens.size());
  r.timestamps.reserve(src.timestamps.size());
  // The frame length in seconds after subsampling; for example, 10 ms frames with factor 4 give
  // 0.04 s per output frame.
  const auto frame_seconds = static_cast<float>(frame_shift_ms / 1000. * subsampling_factor);
  // The value -1 marks an absent symbol, so the skip test below never matches it.
  const int32_t sil = table.Contains("SIL") ? table["SIL"] : -1;
  const int32_t eos = table.Contains("</s>") ? table["</s>"] : -1;

  std::string text;
  for (size_t i = 0; i < src.tokens.size(); ++i) {
    const auto id = static_cast<int32_t>(src.tokens[i]);
    // Skipped ids add no token and no timestamp, which keeps tokens and timestamps index-aligned.
    if ((sil != -1 && id == sil) || (eos != -1 && id == eos)) continue;
    if (!table.Contains(id)) {
      // A model with more classes than tokens.txt has lines.
      TRELVO_LOGE("Token id %d is not in tokens.txt. Skip it", id);
      continue;
    }
    std::string sym = table[id];
    text.append(sym);
    r.tokens.push_back(PrintableToken(std::move(sym)));
    // The timestamp is read at the same index i as the token, so src.timestamps must be at least
    // as long as src.tokens.
    r.timestamps.push_back(frame_seconds * src.timestamps[i]);
  }
  // Byte-level BPE is decoded over the whole joined text, because a character can span several
  // tokens; r.tokens keep the per-symbol form.
  if (table.is_bbpe()) text = table.DecodeByteBpe(text);
  if (!text.empty() && text[0] == ' ') text.erase(0, 1);
  r.text = std::move(text);
  r.words = src.words;
  return r;
}

// config_ is declared before symbol_table_ in the header, so it is built first; symbol_table_
// reads its tokens path and model_ reads its model config.
OfflineRecognizerCtcImpl::OfflineRecognizerCtcImpl(const OfflineRecognizerConfig &config)
    : OfflineRecognizerImpl(config),
      config_(config),
      symbol_table_(config_.model_config.tokens),
      model_(OfflineCtcModel::Create(config_.model_config)) {
  Init();
}

OfflineRecognizerCtcImpl::~OfflineRecognizerCtcImpl() = default;

void OfflineRecognizerCtcImpl::Init() {
  // This must happen before CreateStream, since feature streams are built from
  // config_.feat_config.
  ImposeFamilyFeatures(config_.model_config, *model_, &config_.feat_config);

  const OfflineCtcFstDecoderConfig &fst = config_.ctc_fst_decoder_config;
  // With a graph, decoding_method and the blank lookup are never checked.
  if (!fst.graph.empty()) {
    decoder_ = std::make_unique<OfflineCtcFstDecoder>(fst);
    return;
  }
  if (config_.decoding_method != "greedy_search") {
    TRELVO_FATAL("Only greedy_search is supported at present. Given %s",
                 config_.decoding_method.c_str());
  }
  int32_t blank_id = 0;
  bool found = false;
  // The first of the three symbols found in the table supplies the blank id.
  for (const char *blank : {"<blk>", "<eps>", "<blank>"}) {
    if (symbol_table_.Contains(blank)) {
      blank_id = symbol_table_[blank];
      found = true;
      break;
    }
  }
  if (!found && !IsOmnilingual()) {
    TRELVO_FATAL(
        "We expect that tokens.txt contains the symbol <blk> or <eps> or <blank> and "
        "its ID.");
  }
  decoder_ = std::make_unique<OfflineCtcGreedySearchDecoder>(blank_id);
}

std::unique_ptr<OfflineStream> OfflineRecognizerCtcImpl::CreateStream() const {
  // The tagged stream stores samples rather than features, which DecodeStream expects.
  if (IsOmnilingual()) return std::make_unique<OfflineStream>(OmnilingualAsrTag{});
  return CreateStreamDefault(config_);
}

void OfflineRecognizerCtcImpl::DecodeStreams(OfflineStream **ss, int32_t n) const {
  if (IsOmnilingual()) {
    // Omnilingual streams always go one by one, since they are raw samples, not padded feature
    // batches.
    for (int32_t i = 0; i < n; ++i) DecodeStream(ss[i]);
  } else if (model_->SupportBatchProcessing()) {
    // DecodeInLengthBatches groups the streams and calls DecodeBatch once per group.
    DecodeInLengthBatches(ss, n, [this](OfflineStream **run, int32_t k) { DecodeBatch(run, k); });
  } else {
    // Each stream becomes a batch of one.
    for (int32_t i = 0; i < n; ++i) DecodeBatch(ss + i, 1);
  }
}

void OfflineRecognizerCtcImpl::DecodeBatch(OfflineStream **ss, int32_t n) const {
  // The first stream's dimension is used for the whole batch.
  const int32_t feat_dim = ss[0]->FeatureDim();
  std::vector<int64_t> lengths(n);
  for (int32_t i = 0; i < n; ++i) lengths[i] = ss[i]->NumFrames();
  // Only an all-empty batch returns early. For lengths {0, 120}, both streams are padded to 120
  // frames and the empty one is decoded too.
  if (*std::max_element(lengths.begin(), lengths.end()) == 0) {
    // Waves shorter than one frame only: nothing to recognise (networks refuse empty input).
    for (int32_t i = 0; i < n; ++i) ss[i]->SetResult({});
    return;
  }
  // Each stream's frames are written and normalised straight into the batch, or for a
  // network that reads them channels first into one buffer transposed into the batch.
  const bool channels_first = model_->FeaturesChannelsFirst();
  // PadSequence fills every row past a stream's length with kPaddingValue. The callback writes
  // each stream's frames and normalises them in place, so the network sees normalised features.
  Ort::Value x =
      PadSequence(model_->Allocator(), lengths, feat_dim, kPaddingValue, channels_first,
                  [&](int32_t i, float *dst) {
                    ss[i]->GetFrames(dst);
                    model_->NormalizeFeatures(dst, static_cast<int32_t>(lengths[i]), feat_dim);
                  });
  const int64_t batch_size = n;
  Ort::Value x_length =
      Ort::Value::CreateTensor<int64_t>(CpuMemoryInfo(), lengths.data(), n, &batch_size, 1);
  std::vector<Ort::Value> out =
      channels_first ? model_->ForwardChannelsFirst(std::move(x), std::move(x_length))
                     : model_->Forward(std::move(x), std::move(x_length));
  const std::vector<OfflineCtcDecoderResult> results = Decode(std::move(out), n);
  // Feature streams use a 10 ms frame shift for timestamps.
  for (int32_t i = 0; i < n; ++i) SetResult(results[i], 10, ss[i]);
}

void OfflineRecognizerCtcImpl::DecodeStream(OfflineStream *s) const {
  std::vector<float> f = s->GetFrames();
  // The limit is 400 samples, i.e. 25 ms at 16 kHz.
  if (f.size() < 400) {
    TRELVO_LOGE(
        "Input audio is too short for omnilingual ASR model: %d samples (minimum required: %d "
        "samples, %.1f ms at 16 kHz)",
        static_cast<int32_t>(f.size()), 400, 25.0);
    s->SetResult({});
    return;
  }
  const auto num_samples = static_cast<int32_t>(f.size());
  // The samples are normalised as one row of num_samples values.
  model_->NormalizeFeatures(f.data(), 1, num_samples);

  const Ort::MemoryInfo memory_info = CpuMemoryInfo();
  const std::array<int64_t, 2> shape = {1, num_samples};
  Ort::Value x =
      Ort::Value::CreateTensor<float>(memory_info, f.data(), f.size(), shape.data(), shape.size());
  int64_t length = 1;
  const int64_t one = 1;
  Ort::Value x_length = Ort::Value::CreateTensor<int64_t>(memory_info, &length, 1, &one, 1);

  std::vector<Ort::Value> out = model_->Forward(std::move(x), std::move(x_length));
  // Omnilingual timestamps use 20 ms per frame.
  SetResult(Decode(std::move(out), 1)[0], 20, s);
}

std::vector<OfflineCtcDecoderResult> OfflineRecognizerCtcImpl::Decode(std::vector<Ort::Value> out,
                                                                      int32_t n) const {
  // The network's outputs pass through some families unchecked: a model without a lengths
  // output, or with another batch size, must not be read past its ends.
  if (out.size() < 2) {
    throw Ort::Exception("The model gives " + std::to_string(out.size()) +
                             " output(s); a CTC model gives log-probabilities and their lengths",
                         ORT_INVALID_GRAPH);
  }
  // Dimension 0 of the log-probabilities is the batch size the network actually produced.
  const int64_t batch_size = out[0].GetTensorTypeAndShapeInfo().GetShape()[0];
  if (batch_size != n) {
    throw Ort::Exception("The model gives log-probabilities of " + std::to_string(batch_size) +
                             " utterance(s) for " + std::to_string(n),
                         ORT_INVALID_GRAPH);
  }
  // out[0] holds the log-probabilities and out[1] their lengths; both are moved into the decoder.
  return decoder_->Decode(std::move(out[0]), std::move(out[1]));
}

void OfflineRecognizerCtcImpl::SetResult(const OfflineCtcDecoderResult &r, int32_t frame_shift_ms,
                                         OfflineStream *s) const {
  OfflineRecognitionResult result =
      Convert(r, symbol_table_, frame_shift_ms, model_->SubsamplingFactor());
  // Inverse text normalisation runs first, and the homophone replacer then works on its output.
  result.text = ApplyInverseTextNormalization(std::move(result.text));
  result.text = ApplyHomophoneReplacer(std::move(result.text));
  s->SetResult(result);
}

}  // namespace trelvo
