// The encoder and decoder networks of a Whisper model and the facts its encoder carries
// as metadata (special token ids, decoder sizes, start sequence, language table). The
// decoder runs over a self-attention cache of fixed length addressed by an offset input.
// Also detects the spoken language with a one-token decoder run. Built by the Whisper
// recognizer and driven by its greedy search.
#ifndef TRELVO_CSRC_OFFLINE_WHISPER_MODEL_H_
#define TRELVO_CSRC_OFFLINE_WHISPER_MODEL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "csrc/offline-model-config.h"
#include "csrc/offline-recognition-result.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

// What one decoder run gives back: the logits [1, n, V], the updated self-attention key
// and value caches, the cross key, cross value and offset tensors it was given, and the
// cross-attention weights [1, heads, n, frames] (an empty value for a decoder without
// them).
using WhisperDecoderOutput =
    std::tuple<Ort::Value, Ort::Value, Ort::Value, Ort::Value, Ort::Value, Ort::Value, Ort::Value>;

class OfflineWhisperModel {
 public:
  // Opens both sessions and reads and checks the metadata; a model that does not fit
  // ends the process.
  explicit OfflineWhisperModel(const OfflineModelConfig &config);
  ~OfflineWhisperModel();

  OfflineWhisperModel(const OfflineWhisperModel &) = delete;
  OfflineWhisperModel &operator=(const OfflineWhisperModel &) = delete;

  // features: float [1, n_mels, T]. Returns the cross key and value tensors.
  std::pair<Ort::Value, Ort::Value> ForwardEncoder(Ort::Value features);

  // tokens: int64 [1, n]; the self caches [n_text_layer, 1, n_text_ctx, n_text_state];
  // the encoder outputs; offset: int64 [1], the number of tokens already in the caches.
  // Logits other than float [1, n, V] with V >= 1 raise Ort::Exception, like a failed
  // run; the attention weights are handed back as the decoder gives them.
  WhisperDecoderOutput ForwardDecoder(Ort::Value tokens, Ort::Value self_k, Ort::Value self_v,
                                      Ort::Value cross_k, Ort::Value cross_v, Ort::Value offset);

  // Zero-filled self caches for a new utterance. Both are views of one buffer kept by
  // the model: they are read, never written.
  std::pair<Ort::Value, Ort::Value> GetInitialSelfKVCache();

  // The language token whose logit after the start token is largest among `candidates`
  // (all languages when empty; the first listed wins a tie). The cross tensors are used
  // and left in place. When `lang_probs` is given it gets the probabilities of all
  // languages. Logits too narrow for the language tokens raise Ort::Exception.
  int32_t DetectLanguageImpl(Ort::Value &cross_k, Ort::Value &cross_v,  // NOLINT
                             const std::vector<int32_t> &candidates,
                             std::vector<LangProb> *lang_probs);

  int32_t NMels() const;
  int32_t TextCtx() const;
  const std::vector<int64_t> &SotSequence() const;
  int32_t Eot() const;
  int32_t Translate() const;
  int32_t NoTimestamps() const;
  int32_t TimestampBegin() const;
  bool IsMultilingual() const;
  const std::vector<int32_t> &AllLanguageTokens() const;
  const std::unordered_map<std::string, int32_t> &Lang2Id() const;
  const std::unordered_map<int32_t, std::string> &Id2Lang() const;
  // Whether the decoder gives cross-attention weights.
  bool HasAttention() const;
  // Raises Ort::Exception when logits of `vocab_size` values per token cannot hold the
  // language tokens of a multilingual model.
  void CheckLanguageTokensFit(int64_t vocab_size) const;
  OrtAllocator *Allocator() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Raises Ort::Exception, like a failed run, when logits of `vocab_size` values per token
// cannot hold token `id`, the `what` token (named in the message).
void CheckTokenWithinLogits(int64_t vocab_size, const char *what, int64_t id);

// Softmax over the logits of the distinct ids of `language_tokens` (first occurrence
// order); ids without a code in `id2lang` are left out of the list. Nothing when
// `logits` or `lang_probs` is null; an empty list when the largest of those logits is
// not finite.
void ComputeLanguageProbs(const float *logits, const std::vector<int32_t> &language_tokens,
                          const std::unordered_map<int32_t, std::string> &id2lang,
                          std::vector<LangProb> *lang_probs);

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_WHISPER_MODEL_H_
