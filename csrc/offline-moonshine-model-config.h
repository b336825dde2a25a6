// Model files of both Moonshine generations: v1 (preprocessor, encoder, uncached and
// cached decoders), v2 (encoder, merged decoder) and the QNN form (encoder and decoder
// libraries or context binaries). Read by the factory and the Moonshine recognizers.
#ifndef TRELVO_CSRC_OFFLINE_MOONSHINE_MODEL_CONFIG_H_
#define TRELVO_CSRC_OFFLINE_MOONSHINE_MODEL_CONFIG_H_

#include <string>

#include "csrc/qnn-config.h"

namespace trelvo {

class ParseOptions;

struct OfflineMoonshineModelConfig {
  std::string preprocessor;
  std::string encoder;
  std::string uncached_decoder;
  std::string cached_decoder;
  std::string merged_decoder;
  std::string decoder;  // QNN form only
  QnnConfig qnn_config;

  // True when the encoder or decoder is a QNN model library (*.so) or a context binary is
  // set.
  bool UsesQnn() const;

  void Register(ParseOptions *po);
  bool Validate() const;
  std::string ToString() const;

 private:
  bool ValidateQnn() const;
  bool ValidateOnnx() const;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_MOONSHINE_MODEL_CONFIG_H_
