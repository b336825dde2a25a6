// Model of the TDNN CTC family (the yesno recipe). One ONNX file; read by the factory and the
// CTC recognizer.
#ifndef TRELVO_CSRC_OFFLINE_TDNN_MODEL_CONFIG_H_
#define TRELVO_CSRC_OFFLINE_TDNN_MODEL_CONFIG_H_

#include <string>

namespace trelvo {

class ParseOptions;

struct OfflineTdnnModelConfig {
  std::string model;

  void Register(ParseOptions *po);
  bool Validate() const;
  std::string ToString() const;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_TDNN_MODEL_CONFIG_H_
