// Encoder, decoder and language settings of Canary. The language codes are resolved by
// the Canary recognizer against its token table, not checked here.
#ifndef TRELVO_CSRC_OFFLINE_CANARY_MODEL_CONFIG_H_
#define TRELVO_CSRC_OFFLINE_CANARY_MODEL_CONFIG_H_

#include <string>

namespace trelvo {

class ParseOptions;

struct OfflineCanaryModelConfig {
  std::string encoder;
  std::string decoder;
  std::string src_lang;  // empty means "en"
  std::string tgt_lang;  // empty means "en"
  bool use_pnc = true;

  void Register(ParseOptions *po);
  bool Validate() const;
  std::string ToString() const;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_CANARY_MODEL_CONFIG_H_
