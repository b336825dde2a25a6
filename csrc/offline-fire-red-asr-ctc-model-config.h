// Model of the FireRedASR CTC family. One ONNX file; read by the factory and the
// CTC recognizer.
#ifndef TRELVO_CSRC_OFFLINE_FIRE_RED_ASR_CTC_MODEL_CONFIG_H_
#define TRELVO_CSRC_OFFLINE_FIRE_RED_ASR_CTC_MODEL_CONFIG_H_

#include <string>

namespace trelvo {

class ParseOptions;

struct OfflineFireRedAsrCtcModelConfig {
  std::string model;

  void Register(ParseOptions *po);
  bool Validate() const;
  std::string ToString() const;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_FIRE_RED_ASR_CTC_MODEL_CONFIG_H_
