/*
 * Registers Canary's command-line options, validates the two model paths and prints every field as
 * one record.
 */
#include "csrc/offline-canary-model-config.h"

#include "csrc/config-checks.h"
#include "csrc/config-text.h"
#include "csrc/parse-options.h"

namespace trelvo {

void OfflineCanaryModelConfig::Register(ParseOptions *po) {
  const char *lang_help =
      "Any 2-letter language code carried by the model's tokens.txt (en, es, de, fr for "
      "canary-180m-flash; multilingual exports such as canary-1b-v2 carry more). Unknown codes "
      "warn and fall back to en. If empty, defaults to en";
  po->Register("canary-encoder", &encoder,
               "Path to onnx encoder of Canary, e.g., encoder.int8.onnx");
  po->Register("canary-decoder", &decoder,
               "Path to onnx decoder of Canary, e.g., decoder.int8.onnx");
  // Both language options share one help text; the codes are stored as given and are not checked
  // here.
  po->Register("canary-src-lang", &src_lang, lang_help);
  po->Register("canary-tgt-lang", &tgt_lang, lang_help);
  po->Register("canary-use-pnc", &use_pnc,
               "true to enable punctuations and casing. false to disable them");
}

// Validation covers the encoder and decoder paths alone, so src_lang, tgt_lang and use_pnc can
// never make it fail.
bool OfflineCanaryModelConfig::Validate() const {
  return CheckEncoderDecoder("canary", "Canary", encoder, decoder);
}

std::string OfflineCanaryModelConfig::ToString() const {
  return RecordText(
      "OfflineCanaryModelConfig",
      {Field("encoder", encoder), Field("decoder", decoder), Field("src_lang", src_lang),
       Field("tgt_lang", tgt_lang), Field("use_pnc", use_pnc)});
}

}  // namespace trelvo
