/*
 * Runs the decoding that both Moonshine recognizer generations share. DecodeStreams handles the
 * streams one after another: the raw samples of each are wrapped as a float tensor [1, N] and
 * passed to the subclass's Decode. Convert then maps the token ids of the first result through the
 * symbol table before normalisation and homophone replacement. A subclass supplies Decode and can
 * override SkipsSamples to give an empty result without running the networks.
 */
#include "csrc/offline-recognizer-moonshine-common.h"

#include <utility>

#include "csrc/log.h"
#include "csrc/onnx-utils.h"
#include "csrc/prompted-decoding.h"

namespace trelvo {

OfflineRecognizerMoonshineCommon::OfflineRecognizerMoonshineCommon(
    const OfflineRecognizerConfig &config)
    : OfflineRecognizerImpl(config), config_(config), symbol_table_(config_.model_config.tokens) {}

OfflineRecognizerMoonshineCommon::~OfflineRecognizerMoonshineCommon() = default;

void OfflineRecognizerMoonshineCommon::CheckDecodingMethod() const {
  if (config_.decoding_method != "greedy_search") {
    TRELVO_FATAL_IN("Init", "Only greedy_search is supported at present for moonshine. Given %s",
                    config_.decoding_method.c_str());
  }
}

std::unique_ptr<OfflineStream> OfflineRecognizerMoonshineCommon::CreateStream() const {
  return std::make_unique<OfflineStream>(MoonshineTag{});
}

void OfflineRecognizerMoonshineCommon::DecodeStreams(OfflineStream **ss, int32_t n) const {
  for (int32_t i = 0; i < n; ++i) DecodeStream(ss[i]);
}

void OfflineRecognizerMoonshineCommon::DecodeStream(OfflineStream *s) const {
  std::vector<float> samples = s->GetFrames();
  if (SkipsSamples(samples)) {
    s->SetResult({});
    return;
  }
  try {
    const std::vector<OfflineMoonshineDecoderResult> results =
        Decode(TensorOver(&samples, {1, static_cast<int64_t>(samples.size())}));
    // A batch of one always gives one result; an empty list is an empty result.
    s->SetResult(results.empty() ? OfflineRecognitionResult{} : Convert(results[0]));
  } catch (const Ort::Exception &e) {
    // The error is logged together with the sample count and not rethrown, so the remaining
    // streams of the batch are still decoded.
    TRELVO_LOGE_IN(
        "DecodeStream",
        "\n\nCaught exception:\n\n%s\n\nReturn an empty result. Number of audio samples: %d\n",
        e.what(), static_cast<int32_t>(samples.size()));
  }
}

OfflineRecognitionResult OfflineRecognizerMoonshineCommon::Convert(
    const OfflineMoonshineDecoderResult &result) const {
  OfflineRecognitionResult r = TokensToResult(symbol_table_, result.tokens);
  // Normalisation runs first, so the homophone replacer works on the normalised text.
  r.text = ApplyHomophoneReplacer(ApplyInverseTextNormalization(std::move(r.text)));
  return r;
}

}  // namespace trelvo
