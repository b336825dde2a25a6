// The recognizer of Qwen3-ASR models: 128-bin whisper-style features go through the conv
// front end and the audio encoder; a chat prompt with one placeholder token per audio
// embedding (hotwords in the system turn, optionally a forced language) is run through
// the language model, which then generates the answer token by token with its key/value
// cache. The model's "language ...<asr_text>" head is cut off the transcript.
#ifndef TRELVO_CSRC_OFFLINE_RECOGNIZER_QWEN3_ASR_IMPL_H_
#define TRELVO_CSRC_OFFLINE_RECOGNIZER_QWEN3_ASR_IMPL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "csrc/finite-scores.h"
#include "csrc/offline-qwen3-asr-model.h"
#include "csrc/offline-recognizer-impl.h"
#include "csrc/qwen-asr-tokenizer.h"
#include "csrc/qwen3-asr-sampler.h"

namespace trelvo {

// Audio tokens the encoder gives for `frames` feature frames: 13 per 100 frames, and
// (r - 1) / 8 + 1 for a remainder of r > 0 frames.
int32_t Qwen3ExpectedAudioTokens(int32_t frames);

// Comma-separated hotwords, each trimmed, empty ones dropped, joined by single blanks.
std::string JoinHotwords(const std::string &text);

// Removes every U+FFFD from `text`.
void StripReplacementChars(std::string *text);

class OfflineRecognizerQwen3ASRImpl : public OfflineRecognizerImpl {
 public:
  // Loads the model and the tokenizer and encodes the fixed prompt pieces; fatal when the
  // tokenizer lacks what the prompt needs.
  explicit OfflineRecognizerQwen3ASRImpl(const OfflineRecognizerConfig &config);
  ~OfflineRecognizerQwen3ASRImpl() override;

  // Whisper-style streams of 128 bins with half-hop padding.
  std::unique_ptr<OfflineStream> CreateStream() const override;
  // Stream by stream. Per-stream options override the configured "max_new_tokens",
  // "temperature", "top_p", "hotwords" and "max_total_len"; "language" forces a
  // language. A stream that cannot be decoded gets an empty result.
  void DecodeStreams(OfflineStream **ss, int32_t n) const override;
  OfflineRecognizerConfig GetConfig() const override { return GetConfigDefault(config_); }

  struct Prompt {
    std::vector<int64_t> ids;
    int32_t before = 0;     // ids before the first audio placeholder
    int32_t audio_len = 0;  // audio placeholders (each of PadLen() ids)
  };
  // The chat prompt: system turn with `system_text`, the user turn with the audio
  // placeholders, the assistant turn, and, when `language` is not empty, "language "
  // followed by it and the transcript marker.
  Prompt BuildPromptIds(const std::string &system_text, const std::string &language,
                        int32_t audio_token_count) const;

 private:
  struct Settings;
  enum class Stop;

  void InitPromptTemplateIds();
  void Decode(OfflineStream *s) const;
  // The transcript of one utterance's audio features, of which the first
  // `audio_token_len` are valid.
  OfflineRecognitionResult GenerateText(Ort::Value audio, int32_t audio_token_len,
                                        const OfflineStream &s) const;
  Settings ReadSettings(const OfflineStream &s) const;
  // Logs when hotwords make the prompt head long or leave little room for audio.
  void CheckHotwordBudget(int32_t before, int32_t limit, int32_t model_limit) const;
  // Cuts audio placeholders (and audio frames) so that the prompt and `reserve` generated
  // tokens fit into `limit` positions; false (logged) when nothing can be kept.
  bool FitToCache(Prompt *prompt, Ort::Value *audio, int32_t limit, int32_t model_limit,
                  int32_t reserve) const;
  // Runs the prompt, then one step per token; appends the generated tokens.
  Stop Generate(const std::vector<int64_t> &ids, Ort::Value *audio, int32_t limit,
                const Settings &settings, std::vector<int64_t> *tokens) const;
  // The first answer token from the prompt's logits; -1 for none.
  int64_t FirstToken(const Ort::Value &logits, int32_t context_len, int32_t limit,
                     const Settings &settings, FiniteScoresCheck *finite) const;
  // Logs (once per stream, through `finite`) when the scores of `row` are not finite.
  static void CheckFinite(const FloatSpan &row, FiniteScoresCheck *finite);
  std::pair<Ort::Value, KvDeltas> Step(const std::vector<int64_t> &ids, int64_t first_position,
                                       Ort::Value *audio, KvCache *cache) const;
  OfflineRecognitionResult Transcript(const std::vector<int64_t> &tokens, Stop stop,
                                      bool language_forced) const;
  int32_t PadLen() const { return static_cast<int32_t>(audio_pad_ids_.size()); }

  OfflineRecognizerConfig config_;
  std::unique_ptr<OfflineQwen3ASRModel> model_;
  std::unique_ptr<QwenAsrTokenizer> tokenizer_;
  std::vector<int64_t> audio_pad_ids_;      // "<|audio_pad|>"
  std::vector<int64_t> prompt_suffix_ids_;  // the end of the user turn and the assistant head
  int64_t asr_text_id_ = -1;                // "<asr_text>"
  mutable Qwen3AsrSampler sampler_;         // seeded once; draws advance it
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_RECOGNIZER_QWEN3_ASR_IMPL_H_
