/*
 * Binds each FunASR-nano setting to a command-line option, checks the model files, the tokenizer
 * folder and the numeric settings, and renders all settings as one text record. Register must run
 * before parsing for the options to be filled.
 */
#include "csrc/offline-funasr-nano-model-config.h"

#include "csrc/config-checks.h"
#include "csrc/config-text.h"
#include "csrc/parse-options.h"

namespace trelvo {

// Each option writes straight into its field, so a value not given on the command line keeps the
// default set in the header.
void OfflineFunASRNanoModelConfig::Register(ParseOptions *po) {
  po->Register("funasr-nano-encoder-adaptor", &encoder_adaptor,
               "Path to encoder_adaptor.onnx for FunASR-nano");
  po->Register("funasr-nano-llm", &llm, "Path to llm.onnx for FunASR-nano (KV cache mode)");
  po->Register("funasr-nano-embedding", &embedding, "Path to embedding.onnx for FunASR-nano");
  po->Register("funasr-nano-tokenizer", &tokenizer,
               "Path to tokenizer directory (e.g., Qwen3-0.6B) for FunASR-nano");
  po->Register("funasr-nano-system-prompt", &system_prompt, "System prompt for FunASR-nano");
  po->Register("funasr-nano-user-prompt", &user_prompt, "User prompt template for FunASR-nano");
  po->Register("funasr-nano-max-new-tokens", &max_new_tokens,
               "Maximum number of new tokens to generate for FunASR-nano");
  po->Register("funasr-nano-temperature", &temperature, "Sampling temperature for FunASR-nano");
  po->Register("funasr-nano-top-p", &top_p, "Top-p (nucleus) sampling threshold for FunASR-nano");
  po->Register("funasr-nano-seed", &seed, "Random seed for FunASR-nano");
  po->Register("funasr-nano-language", &language,
               "Language for transcription (empty string means None)");
  po->Register("funasr-nano-itn", &itn,
               "Whether to apply inverse text normalization (default: true)");
  po->Register("funasr-nano-hotwords", &hotwords,
               "Hotwords for FunASR-nano, separated by commas. Example: 魔搭,阿里巴巴");
}

// The checks run in this order and stop at the first failure, so at most one problem is reported
// per call; the prompts, seed, language, itn and hotwords are never checked.
bool OfflineFunASRNanoModelConfig::Validate() const {
  return CheckRequiredFile("funasr-nano-encoder-adaptor", encoder_adaptor) &&
         CheckRequiredFile("funasr-nano-llm", llm) &&
         CheckTokenizerFiles("funasr-nano-tokenizer", tokenizer,
                             {"vocab.json", "merges.txt", "tokenizer.json"}) &&
         CheckRequiredFile("funasr-nano-embedding", embedding) &&
         CheckPositive("funasr-nano-max-new-tokens", max_new_tokens) &&
         CheckSampling("funasr-nano", temperature, top_p);
}

// Lists every field, in declaration order.
std::string OfflineFunASRNanoModelConfig::ToString() const {
  return RecordText(
      "OfflineFunASRNanoModelConfig",
      {Field("encoder_adaptor", encoder_adaptor), Field("llm", llm), Field("embedding", embedding),
       Field("tokenizer", tokenizer), Field("system_prompt", system_prompt),
       Field("user_prompt", user_prompt), Field("max_new_tokens", max_new_tokens),
       Field("temperature", temperature), Field("top_p", top_p), Field("seed", seed),
       Field("language", language), Field("itn", itn), Field("hotwords", hotwords)});
}

}  // namespace trelvo
