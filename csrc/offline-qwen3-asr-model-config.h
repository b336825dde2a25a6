// Model files, tokenizer folder and generation settings of Qwen3-ASR, whose recognizer
// drives a decoder-only language model. Read by the factory and its recognizer.
#ifndef TRELVO_CSRC_OFFLINE_QWEN3_ASR_MODEL_CONFIG_H_
#define TRELVO_CSRC_OFFLINE_QWEN3_ASR_MODEL_CONFIG_H_

#include <cstdint>
#include <string>

namespace trelvo {

class ParseOptions;

struct OfflineQwen3ASRModelConfig {
  std::string conv_frontend;
  std::string encoder;
  std::string decoder;
  std::string tokenizer;  // folder with vocab.json, merges.txt and tokenizer_config.json
  std::string hotwords;
  int32_t max_total_len = 512;
  int32_t max_new_tokens = 128;
  float temperature = 1e-6f;
  float top_p = 0.8f;
  int32_t seed = 42;

  void Register(ParseOptions *po);
  bool Validate() const;
  std::string ToString() const;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_QWEN3_ASR_MODEL_CONFIG_H_
