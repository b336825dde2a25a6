/*
 * Runs FireRedAsr encoder-decoder recognition one stream at a time. The constructor accepts only
 * greedy search and fixes three feature settings. DecodeStream checks the feature dimension
 * against the model's CMVN vectors, normalises the frames, runs the encoder, then the greedy
 * decoder bounded by the stream's max_token_per_second option. Convert turns ids into text with
 * post-processing. A dimension mismatch or network error leaves that stream's earlier result.
 */
#include "csrc/offline-recognizer-fire-red-asr-impl.h"

#include <utility>
#include <vector>

#include "csrc/log.h"
#include "csrc/offline-fire-red-asr-greedy-search-decoder.h"
#include "csrc/onnx-utils.h"
#include "csrc/prompted-decoding.h"

namespace trelvo {
namespace {

// This is used when a stream lacks max_token_per_second or its value is not a number; the tests
// show "abc" acting as 8.
constexpr int32_t kDefaultTokensPerSecond = 8;

}  // namespace

// Overrides only these three fields; all other settings, such as dither, stay as configured.
void SetFireRedAsrFeatures(FeatureExtractorConfig *f) {
  f->high_freq = 0;
  f->normalize_samples = false;
  f->snip_edges = true;
}

OfflineRecognizerFireRedAsrImpl::OfflineRecognizerFireRedAsrImpl(
    const OfflineRecognizerConfig &config)
    : OfflineRecognizerImpl(config),
      config_(config),
      symbol_table_(config_.model_config.tokens),
      model_(std::make_unique<OfflineFireRedAsrModel>(config_.model_config)) {
  // This is checked before the decoder is created; any other method ends the process.
  if (config_.decoding_method != "greedy_search") {
    TRELVO_FATAL_IN("Init", "Only greedy_search is supported at present for FireRedAsr. Given %s",
                    config_.decoding_method.c_str());
  }
  decoder_ = std::make_unique<OfflineFireRedAsrGreedySearchDecoder>(model_.get());
  SetFireRedAsrFeatures(&config_.feat_config);
}

OfflineRecognizerFireRedAsrImpl::~OfflineRecognizerFireRedAsrImpl() = default;

void OfflineRecognizerFireRedAsrImpl::DecodeStreams(OfflineStream **ss, int32_t n) const {
  for (int32_t i = 0; i < n; ++i) DecodeStream(ss[i]);
}

void OfflineRecognizerFireRedAsrImpl::DecodeStream(OfflineStream *s) const {
  const int32_t dim = s->FeatureDim();
  const MeanInvStddev &cmvn = model_->GetModelMetadata().cmvn;
  if (dim != cmvn.Size()) {
    TRELVO_LOGE_IN("DecodeStream",
                   "The features have dimension %d; the model's cmvn_mean and cmvn_inv_stddev "
                   "hold %d values. Return an empty result.",
                   dim, cmvn.Size());
    // No result is stored here, so the stream keeps whatever result it had before.
    return;
  }
  std::vector<float> features = s->GetFrames();
  // For example, 188 frames of 80 values give 15040 floats, which divide back to 188.
  const auto num_frames = static_cast<int32_t>(features.size() / dim);
  // A stream shorter than one frame gets an empty result without a network run.
  if (num_frames == 0) {
    s->SetResult({});
    return;
  }
  // Normalises the frames in place with the model's mean and inverse stddev.
  cmvn.Apply(features.data(), num_frames, dim);

  int64_t length = num_frames;
  const int32_t tokens_per_second =
      s->GetOptionInt("max_token_per_second", kDefaultTokensPerSecond);
  try {
    auto [cross_k_cache, cross_v_cache] = model_->ForwardEncoder(
        TensorOver(&features, {1, num_frames, dim}), TensorOver(&length, {1}));
    const std::vector<OfflineFireRedAsrDecoderResult> results = decoder_->Decode(
        std::move(cross_k_cache), std::move(cross_v_cache), num_frames, tokens_per_second);
    // An empty decoder output becomes an empty result.
    s->SetResult(results.empty() ? OfflineRecognitionResult{} : Convert(results[0]));
  } catch (const Ort::Exception &e) {
    // Only the error is logged, with the frame count; the stream keeps its earlier result.
    LogDecodeStreamError(e, num_frames);
  }
}

OfflineRecognitionResult OfflineRecognizerFireRedAsrImpl::Convert(
    const OfflineFireRedAsrDecoderResult &result) const {
  OfflineRecognitionResult r = TokensToResult(symbol_table_, result.tokens);
  // Inverse text normalisation runs first, then the homophone replacer.
  r.text = ApplyHomophoneReplacer(ApplyInverseTextNormalization(std::move(r.text)));
  return r;
}

}  // namespace trelvo
