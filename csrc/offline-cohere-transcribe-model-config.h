// Encoder, decoder and decoding settings (language, punctuation, inverse text
// normalisation) of Cohere Transcribe. Read by the factory and its recognizer.
#ifndef TRELVO_CSRC_OFFLINE_COHERE_TRANSCRIBE_MODEL_CONFIG_H_
#define TRELVO_CSRC_OFFLINE_COHERE_TRANSCRIBE_MODEL_CONFIG_H_

#include <string>

namespace trelvo {

class ParseOptions;

struct OfflineCohereTranscribeModelConfig {
  std::string encoder;
  std::string decoder;
  std::string language;
  bool use_punct = true;
  bool use_itn = true;

  void Register(ParseOptions *po);
  bool Validate() const;
  std::string ToString() const;
};

// True when `code` is exactly one of the 14 languages the model supports: ar, de, el, en,
// es, fr, it, ja, ko, nl, pl, pt, vi, zh.
bool IsSupportedCohereLanguage(const std::string &code);

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_COHERE_TRANSCRIBE_MODEL_CONFIG_H_
