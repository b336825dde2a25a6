// Model files of a non-streaming transducer (encoder, decoder, joiner), optionally as QNN
// artifacts. Read by the recognizer factory and the transducer recognizers.
#ifndef TRELVO_CSRC_OFFLINE_TRANSDUCER_MODEL_CONFIG_H_
#define TRELVO_CSRC_OFFLINE_TRANSDUCER_MODEL_CONFIG_H_

#include <string>

#include "csrc/qnn-config.h"

namespace trelvo {

class ParseOptions;

struct OfflineTransducerModelConfig {
  std::string encoder_filename;
  std::string decoder_filename;
  std::string joiner_filename;
  QnnConfig qnn_config;

  // True when any of the three files is set, or the QNN context binary is.
  bool IsSet() const;
  // True when a network file is a QNN model library (*.so) or a context binary is set.
  bool UsesQnn() const;

  void Register(ParseOptions *po);
  bool Validate() const;
  std::string ToString() const;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_TRANSDUCER_MODEL_CONFIG_H_
