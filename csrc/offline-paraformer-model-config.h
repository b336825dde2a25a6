// Model file(s) of a Paraformer: one ONNX model, or three comma-separated files
// (encoder, predictor, decoder) for the NPU forms. Read by the factory and the Paraformer
// recognizer.
#ifndef TRELVO_CSRC_OFFLINE_PARAFORMER_MODEL_CONFIG_H_
#define TRELVO_CSRC_OFFLINE_PARAFORMER_MODEL_CONFIG_H_

#include <string>

#include "csrc/qnn-config.h"

namespace trelvo {

class ParseOptions;

struct OfflineParaformerModelConfig {
  std::string model;
  QnnConfig qnn_config;

  void Register(ParseOptions *po);
  bool Validate() const;
  std::string ToString() const;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_PARAFORMER_MODEL_CONFIG_H_
