// The recognizer of FunASR-nano models: features stacked to a low frame rate become audio
// embeddings that take the place of placeholder tokens in a chat-style prompt (with
// optional hotwords, target language and normalisation switch); a decoder-only language
// model then writes the transcript token by token, greedily or by top-p sampling. The
// factory builds it when the encoder adaptor is configured.
#ifndef TRELVO_CSRC_OFFLINE_RECOGNIZER_FUNASR_NANO_IMPL_H_
#define TRELVO_CSRC_OFFLINE_RECOGNIZER_FUNASR_NANO_IMPL_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "csrc/funasr-nano-tokenizer.h"
#include "csrc/offline-funasr-nano-model-config.h"
#include "csrc/offline-funasr-nano-model.h"
#include "csrc/offline-recognizer-impl.h"

namespace trelvo {

// ---- Prompts -----------------------------------------------------------------------------

// The hotwords of one text: pieces between ",", ";", tab, line breaks and the full-width
// comma and semicolon, trimmed, empty pieces dropped (a blank does not separate).
std::vector<std::string> SplitHotwords(const std::string &text);

// Removes leading and trailing blanks, tabs, line breaks, vertical tabs and form feeds.
void TrimInPlace(std::string *text);

// The user turn's text: `user_prompt` as it is when there are no hotwords, no language
// and `itn` is on (and it is not empty); otherwise the built instruction.
std::string BuildUserPrompt(const std::vector<std::string> &hotwords, const std::string &language,
                            bool itn, const std::string &user_prompt);

// BuildUserPrompt from the configuration, with the stream's options "hotwords",
// "language", "user_prompt" and "itn" (an integer) in place of the configured values
// when the stream has them.
std::string BuildDynamicUserPrompt(const OfflineFunASRNanoModelConfig &config,
                                   const OfflineStream &s);

// The id that stands for each audio embedding in the prompt: the pad id, else the
// end-of-text id.
int64_t AudioPlaceholderId(const FunASRNanoTokenizer &tokenizer);

// The token ids of the conversation with `audio_len` placeholder ids where the audio
// embeddings go.
struct FunASRNanoPromptIds {
  std::vector<int64_t> ids;
  int32_t prefix_len = 0;  // ids before the placeholders
  int32_t audio_len = 0;
  int64_t placeholder = 0;  // the pad id, else the end-of-text id
};
FunASRNanoPromptIds BuildPromptTokenIds(FunASRNanoTokenizer *tokenizer,
                                        const std::string &system_prompt,
                                        const std::string &user_prompt, int32_t audio_len);

// ---- Generation helpers ----------------------------------------------------------------

// Index of the largest finite value above -1e30 (the first of equal ones); 0 when none.
int32_t ArgmaxLogits(const float *logits, int32_t vocab_size);

// The next token from one row of logits: greedy for a temperature up to 1e-6, a top_p of
// 0 or below, or values that are not finite; otherwise sampled after scaling by the
// temperature from the smallest set of most probable tokens whose mass reaches top_p.
// `rng` is used under `mutex`.
int32_t SampleToken(const float *logits, int32_t vocab_size, float temperature, float top_p,
                    std::mt19937 *rng, std::mutex *mutex);

// int64 [S] holding L - S, ..., L - 1 for a mask [1, L] (the first value raised to 0),
// 0 .. S - 1 for any other mask.
Ort::Value BuildCachePosition(const Ort::Value &attention_mask, int64_t s, OrtAllocator *allocator);

// The text of each generated id as it completes UTF-8 characters; bytes still pending
// after the last id become one U+FFFD each on the last token.
std::vector<std::string> TokenStrings(const FunASRNanoTokenizer &tokenizer,
                                      const std::vector<int64_t> &ids);

// Start times of n tokens spread evenly over `duration` seconds: a single token at its
// middle, otherwise from 0 to `duration`. Empty when n < 1 or duration <= 0.
std::vector<float> SpreadTimestamps(int32_t n, float duration);

class OfflineRecognizerFunASRNanoImpl : public OfflineRecognizerImpl {
 public:
  // Loads the model and the tokenizer and sets the feature settings the encoder adaptor
  // was trained with (Hamming window, no dither, samples scaled to 16-bit values, no
  // edge snipping).
  explicit OfflineRecognizerFunASRNanoImpl(const OfflineRecognizerConfig &config);
  ~OfflineRecognizerFunASRNanoImpl() override;

  std::unique_ptr<OfflineStream> CreateStream() const override {
    return CreateStreamDefault(config_);
  }
  // Stream by stream; errors of ONNX Runtime are not caught.
  void DecodeStreams(OfflineStream **ss, int32_t n) const override;
  // Includes the feature settings the constructor imposed.
  OfflineRecognizerConfig GetConfig() const override { return GetConfigDefault(config_); }

 private:
  // Fatal unless the tokenizer has the chat markers as added tokens and they and the
  // audio placeholder lie within the language model's vocabulary.
  void CheckPromptTokens() const;
  // Fatal when the encoder adaptor declares another input width than the stacking of
  // lfr_window_size feature frames gives.
  void CheckStackedWidth() const;
  OfflineRecognitionResult DecodeStream(const OfflineStream &s) const;
  // The transcript that the language model writes after the prompt in which the rows of
  // `encoder_out` [1, A, E] stand for the audio.
  OfflineRecognitionResult GenerateText(const Ort::Value &encoder_out,
                                        const std::string &system_prompt,
                                        const std::string &user_prompt) const;
  // Writes the embeddings of `ids` as float32 rows of `width` values to `dst`; fatal when
  // the embedding's width is another.
  void Embed(std::vector<int64_t> ids, int64_t width, float *dst) const;
  // The ids the language model writes after the prompt whose embeddings are `embeds`
  // (rows of `width`); nothing when its logits cannot be read.
  std::optional<std::vector<int64_t>> Generate(std::vector<float> *embeds, int64_t width) const;
  // Text, tokens and, when `audio_len` audio rows were spliced in, timestamps.
  OfflineRecognitionResult MakeResult(const std::vector<int64_t> &generated,
                                      int32_t audio_len) const;

  OfflineRecognizerConfig config_;
  std::unique_ptr<OfflineFunASRNanoModel> model_;
  std::unique_ptr<FunASRNanoTokenizer> tokenizer_;
  mutable std::mt19937 rng_;
  mutable std::mutex mutex_;  // guards rng_
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_RECOGNIZER_FUNASR_NANO_IMPL_H_
