/*
 * Binds the Qwen3-ASR options to named flags, checks them, and renders them as text. Register
 * hands the parser a pointer to each field, so parsed values land directly in this struct.
 * Validate then decides whether the filled struct can be used, and ToString prints it for logs.
 */
#include "csrc/offline-qwen3-asr-model-config.h"

#include "csrc/config-checks.h"
#include "csrc/config-text.h"
#include "csrc/parse-options.h"

namespace trelvo {

void OfflineQwen3ASRModelConfig::Register(ParseOptions *po) {
  po->Register("qwen3-asr-conv-frontend", &conv_frontend,
               "Path to conv_frontend.onnx for Qwen3-ASR");
  po->Register("qwen3-asr-encoder", &encoder, "Path to encoder.onnx for Qwen3-ASR");
  po->Register("qwen3-asr-decoder", &decoder, "Path to decoder.onnx for Qwen3-ASR (KV cache mode)");
  po->Register("qwen3-asr-tokenizer", &tokenizer,
               "Path to tokenizer directory (e.g., Qwen3-ASR-0.6B) for Qwen3-ASR");
  // Hotwords are not checked by Validate, so an empty or malformed list passes here.
  po->Register("qwen3-asr-hotwords", &hotwords,
               "Optional hotwords for Qwen3-ASR in UTF-8, separated by the ASCII comma ','. "
               "Example: 通义千问,阿里云,魔搭");
  po->Register("qwen3-asr-max-total-len", &max_total_len,
               "Maximum total sequence length for Qwen3-ASR");
  po->Register("qwen3-asr-max-new-tokens", &max_new_tokens,
               "Maximum number of new tokens to generate for Qwen3-ASR");
  po->Register("qwen3-asr-temperature", &temperature, "Sampling temperature for Qwen3-ASR");
  po->Register("qwen3-asr-top-p", &top_p, "Top-p (nucleus) sampling threshold for Qwen3-ASR");
  po->Register("qwen3-asr-seed", &seed, "Random seed for Qwen3-ASR");
}

// The && chain stops at the first failing check, so later checks do not run. Hotwords and seed are
// never checked, and temperature and top_p are judged together by one call.
bool OfflineQwen3ASRModelConfig::Validate() const {
  return CheckRequiredFile("qwen3-asr-conv-frontend", conv_frontend) &&
         CheckRequiredFile("qwen3-asr-encoder", encoder) &&
         CheckRequiredFile("qwen3-asr-decoder", decoder) &&
         CheckTokenizerFiles("qwen3-asr-tokenizer", tokenizer,
                             {"vocab.json", "merges.txt", "tokenizer_config.json"}) &&
         CheckPositive("qwen3-asr-max-total-len", max_total_len) &&
         CheckPositive("qwen3-asr-max-new-tokens", max_new_tokens) &&
         CheckSampling("qwen3-asr", temperature, top_p);
}

// Lists every field, hotwords and seed included, in declaration order.
std::string OfflineQwen3ASRModelConfig::ToString() const {
  return RecordText(
      "OfflineQwen3ASRModelConfig",
      {Field("conv_frontend", conv_frontend), Field("encoder", encoder), Field("decoder", decoder),
       Field("tokenizer", tokenizer), Field("hotwords", hotwords),
       Field("max_total_len", max_total_len), Field("max_new_tokens", max_new_tokens),
       Field("temperature", temperature), Field("top_p", top_p), Field("seed", seed)});
}

}  // namespace trelvo
