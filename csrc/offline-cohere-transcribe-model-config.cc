/*
 * Registers, checks and prints the Cohere Transcribe options. Register binds five command-line
 * flags to the struct's fields. Validate checks the encoder/decoder pair through a shared helper,
 * then checks the language against a fixed set. ToString renders all five fields as one record. An
 * empty language passes validation; any non-empty code outside the set is logged and refused.
 */
#include "csrc/offline-cohere-transcribe-model-config.h"

#include <unordered_set>

#include "csrc/config-checks.h"
#include "csrc/config-text.h"
#include "csrc/log.h"
#include "csrc/parse-options.h"

namespace trelvo {

bool IsSupportedCohereLanguage(const std::string &code) {
  // Built once, on the first call. The lookup is exact and case-sensitive, so "en" passes but "EN"
  // or "en-US" is refused.
  static const std::unordered_set<std::string> kLanguages = {
      "ar", "de", "el", "en", "es", "fr", "it", "ja", "ko", "nl", "pl", "pt", "vi", "zh"};
  return kLanguages.count(code) > 0;
}

void OfflineCohereTranscribeModelConfig::Register(ParseOptions *po) {
  po->Register("cohere-transcribe-encoder", &encoder, "Path to onnx encoder of Cohere Transcribe");
  po->Register("cohere-transcribe-decoder", &decoder, "Path to onnx decoder of Cohere Transcribe");
  po->Register("cohere-transcribe-language", &language,
               "The spoken language in the input audio file. It supports 14 languages. Example "
               "values: ar, de, el, en, es, fr, it, ja, ko, nl, pl, pt, vi, zh. You have to "
               "provide exactly one language");
  po->Register("cohere-transcribe-use-punct", &use_punct,
               "true to enable punctuations. false to disable punctuations");
  po->Register("cohere-transcribe-use-itn", &use_itn,
               "true to enable inverse text normalization. false to disable inverse text "
               "normalization");
}

bool OfflineCohereTranscribeModelConfig::Validate() const {
  // The model files are checked first, so a bad path fails before the language is looked at.
  if (!CheckEncoderDecoder("cohere-transcribe", "cohere-transcribe", encoder, decoder)) {
    return false;
  }
  // An empty language skips the check and is accepted.
  if (!language.empty() && !IsSupportedCohereLanguage(language)) {
    TRELVO_LOGE(
        "Invalid --cohere-transcribe-language: '%s'. Supported values: ar, de, el, en, es, fr, "
        "it, ja, ko, nl, pl, pt, vi, zh",
        language.c_str());
    return false;
  }
  return true;
}

std::string OfflineCohereTranscribeModelConfig::ToString() const {
  return RecordText(
      "OfflineCohereTranscribeModelConfig",
      {Field("encoder", encoder), Field("decoder", decoder), Field("language", language),
       Field("use_punct", use_punct), Field("use_itn", use_itn)});
}

}  // namespace trelvo
