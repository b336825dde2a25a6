/*
 * Runs second-generation Moonshine networks: raw samples go straight to the encoder, with no
 * preprocessor, and the greedy-search decoder reads its output. The constructor Base64-decodes the
 * token table, then checks the decoding method and builds the decoder over model_.
 */
#include "csrc/offline-recognizer-moonshine-v2-impl.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "csrc/offline-moonshine-v2-greedy-search-decoder.h"

namespace trelvo {

OfflineRecognizerMoonshineV2Impl::OfflineRecognizerMoonshineV2Impl(
    const OfflineRecognizerConfig &config)
    : OfflineRecognizerMoonshineCommon(config),
      model_(std::make_unique<OfflineMoonshineModelV2>(config_.model_config)) {
  symbol_table_.ApplyBase64Decode();
  CheckDecodingMethod();
  decoder_ = std::make_unique<OfflineMoonshineV2GreedySearchDecoder>(model_.get());
}

OfflineRecognizerMoonshineV2Impl::~OfflineRecognizerMoonshineV2Impl() = default;

std::vector<OfflineMoonshineDecoderResult> OfflineRecognizerMoonshineV2Impl::Decode(
    Ort::Value samples) const {
  return decoder_->Decode(model_->ForwardEncoder(std::move(samples)));
}

bool OfflineRecognizerMoonshineV2Impl::SkipsSamples(const std::vector<float> &samples) const {
  constexpr float kSilence = 1e-6f;
  // An empty vector returns false, so it still reaches the encoder. Otherwise every sample must
  // have magnitude at most 1e-6, bound included because the test is strict: 16001 samples of 1e-6
  // are skipped, but a single sample of 2e-6 sends the stream to the networks.
  return !samples.empty() && std::none_of(samples.begin(), samples.end(),
                                          [](float x) { return std::fabs(x) > kSilence; });
}

}  // namespace trelvo
