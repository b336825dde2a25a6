// Model files, tokenizer folder, prompts and sampling settings of FunASR-nano, whose
// recognizer drives a decoder-only language model. Read by the factory and its recognizer.
#ifndef TRELVO_CSRC_OFFLINE_FUNASR_NANO_MODEL_CONFIG_H_
#define TRELVO_CSRC_OFFLINE_FUNASR_NANO_MODEL_CONFIG_H_

#include <cstdint>
#include <string>

namespace trelvo {

class ParseOptions;

struct OfflineFunASRNanoModelConfig {
  std::string encoder_adaptor;
  std::string llm;
  std::string embedding;
  std::string tokenizer;  // folder with vocab.json, merges.txt and tokenizer.json
  std::string system_prompt = "You are a helpful assistant.";
  std::string user_prompt = "语音转写：";
  int32_t max_new_tokens = 512;
  float temperature = 1e-6f;
  float top_p = 0.8f;
  int32_t seed = 42;
  std::string language;
  bool itn = true;
  std::string hotwords;

  void Register(ParseOptions *po);
  bool Validate() const;
  std::string ToString() const;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_FUNASR_NANO_MODEL_CONFIG_H_
