// Model files and decoding settings of Whisper (language, task, tail padding, timestamps).
// Read by the factory and the Whisper recognizer and decoder.
#ifndef TRELVO_CSRC_OFFLINE_WHISPER_MODEL_CONFIG_H_
#define TRELVO_CSRC_OFFLINE_WHISPER_MODEL_CONFIG_H_

#include <cstdint>
#include <string>

#include "csrc/qnn-config.h"

namespace trelvo {

class ParseOptions;

struct OfflineWhisperModelConfig {
  std::string encoder;
  std::string decoder;
  QnnConfig qnn_config;
  std::string language;
  std::string task = "transcribe";
  int32_t tail_paddings = -1;
  bool enable_token_timestamps = false;
  bool enable_segment_timestamps = false;

  // True when the encoder or decoder is a QNN model library (*.so) or a context binary is
  // set.
  bool UsesQnn() const;

  void Register(ParseOptions *po);
  bool Validate() const;
  std::string ToString() const;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_WHISPER_MODEL_CONFIG_H_
