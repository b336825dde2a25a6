// Encoder and decoder of the FireRedASR encoder-decoder family. Read by the factory and
// the FireRedASR recognizer.
#ifndef TRELVO_CSRC_OFFLINE_FIRE_RED_ASR_MODEL_CONFIG_H_
#define TRELVO_CSRC_OFFLINE_FIRE_RED_ASR_MODEL_CONFIG_H_

#include <string>

namespace trelvo {

class ParseOptions;

struct OfflineFireRedAsrModelConfig {
  std::string encoder;
  std::string decoder;

  void Register(ParseOptions *po);
  bool Validate() const;
  std::string ToString() const;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_FIRE_RED_ASR_MODEL_CONFIG_H_
