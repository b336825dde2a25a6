/*
 * Binds the FireRedASR encoder and decoder paths to two options and validates both through the
 * shared encoder-decoder check. It also renders them as a two-field record.
 */
#include "csrc/offline-fire-red-asr-model-config.h"

#include "csrc/config-checks.h"
#include "csrc/config-text.h"
#include "csrc/parse-options.h"

namespace trelvo {

void OfflineFireRedAsrModelConfig::Register(ParseOptions *po) {
  po->Register("fire-red-asr-encoder", &encoder, "Path to onnx encoder of FireRedAsr");
  po->Register("fire-red-asr-decoder", &decoder, "Path to onnx decoder of FireRedAsr");
}

bool OfflineFireRedAsrModelConfig::Validate() const {
  // The option prefix and the display name are passed so that the shared check can name this
  // family in its messages.
  return CheckEncoderDecoder("fire-red-asr", "FireRedAsr", encoder, decoder);
}

std::string OfflineFireRedAsrModelConfig::ToString() const {
  return RecordText("OfflineFireRedAsrModelConfig",
                    {Field("encoder", encoder), Field("decoder", decoder)});
}

}  // namespace trelvo
