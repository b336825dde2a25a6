// Model and decoding settings of SenseVoice (language, inverse text normalisation). Read by
// the factory and the SenseVoice recognizer.
#ifndef TRELVO_CSRC_OFFLINE_SENSE_VOICE_MODEL_CONFIG_H_
#define TRELVO_CSRC_OFFLINE_SENSE_VOICE_MODEL_CONFIG_H_

#include <string>

#include "csrc/qnn-config.h"

namespace trelvo {

class ParseOptions;

struct OfflineSenseVoiceModelConfig {
  std::string model;
  std::string language = "auto";
  bool use_itn = false;
  QnnConfig qnn_config;

  void Register(ParseOptions *po);
  bool Validate() const;
  std::string ToString() const;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_SENSE_VOICE_MODEL_CONFIG_H_
