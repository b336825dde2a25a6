// Model of a NeMo EncDecCTC family: an ONNX file, or QNN artifacts. Read by the factory
// and the CTC recognizer.
#ifndef TRELVO_CSRC_OFFLINE_NEMO_ENC_DEC_CTC_MODEL_CONFIG_H_
#define TRELVO_CSRC_OFFLINE_NEMO_ENC_DEC_CTC_MODEL_CONFIG_H_

#include <string>

#include "csrc/qnn-config.h"

namespace trelvo {

class ParseOptions;

struct OfflineNemoEncDecCtcModelConfig {
  std::string model;
  QnnConfig qnn_config;

  void Register(ParseOptions *po);
  bool Validate() const;
  std::string ToString() const;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_NEMO_ENC_DEC_CTC_MODEL_CONFIG_H_
