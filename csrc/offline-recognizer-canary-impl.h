// The recognizer of Canary models: adapts the feature settings to the model, finds the
// model's language tokens in the token table, builds the nine-token task prompt from the
// source and target languages and the punctuation switch (per stream or configured),
// and decodes stream by stream with a greedy loop over the decoder. The factory builds it
// and then calls PostInit.
#ifndef TRELVO_CSRC_OFFLINE_RECOGNIZER_CANARY_IMPL_H_
#define TRELVO_CSRC_OFFLINE_RECOGNIZER_CANARY_IMPL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "csrc/offline-canary-model.h"
#include "csrc/offline-recognizer-impl.h"
#include "csrc/symbol-table.h"

namespace trelvo {

// Whether `symbol` is a language token "<|xx|>": six bytes, xx two lower-case ASCII
// letters.
bool IsCanaryLangToken(const std::string &symbol);

// The token id for the language `code` in `lang2id` (not empty). A code that is empty or
// absent falls back to "en" when offered, else to the code of the smallest id; an absent
// code that is not empty is warned about, naming `role` ("src" or "tgt").
int32_t ResolveCanaryLang(const std::unordered_map<std::string, int32_t> &lang2id,
                          const std::string &code, const char *role);

// The first generated token from the scores after the prompt: the best of the first
// `vocab_size` (>= 1) scores; when that is `eos` but the features carry signal, the best
// other token (logged), since the transcript would otherwise be empty.
int32_t SelectCanaryFirstToken(const float *scores, int32_t vocab_size, int32_t eos, bool signal);

// The most decoder steps after the first token for `num_frames` input frames: 30 per
// 100 frames, plus one.
int64_t CanaryMaxSteps(int64_t num_frames);

class OfflineRecognizerCanaryImpl : public OfflineRecognizerImpl {
 public:
  // Reads the token table and the model; PostInit completes the set-up.
  explicit OfflineRecognizerCanaryImpl(const OfflineRecognizerConfig &config);
  ~OfflineRecognizerCanaryImpl() override;

  // Sets the model's feature settings, finds the language tokens, resolves the configured
  // languages and checks the token table against the model (fatal when it does not fit).
  void PostInit();

  std::unique_ptr<OfflineStream> CreateStream() const override {
    return CreateStreamDefault(config_);
  }
  // Stream by stream. Per-stream options "src_lang" and "tgt_lang" replace the configured
  // languages. A failed run is logged and leaves that stream with an empty result.
  void DecodeStreams(OfflineStream **ss, int32_t n) const override;
  // Takes only the source and target languages and the punctuation switch.
  void SetConfig(const OfflineRecognizerConfig &config) override;
  // Includes the feature settings PostInit imposed.
  OfflineRecognizerConfig GetConfig() const override { return GetConfigDefault(config_); }

 private:
  // src_lang_id_ and tgt_lang_id_ from the configured languages.
  void ResolveLanguages();
  void DecodeStream(OfflineStream *s) const;
  // The token ids of the task prompt for `s`.
  std::vector<int32_t> BuildPrompt(const OfflineStream &s) const;
  // The generated tokens of `s` (whose frames are `features`), end token excluded.
  std::vector<int32_t> Generate(const OfflineStream &s, std::vector<float> *features) const;
  // Every encoder output for `features` (frame-major, feature_dim values per frame).
  std::vector<Ort::Value> RunEncoder(std::vector<float> *features) const;
  // One decoder run on (token, position); returns the scores and the next states.
  std::pair<Ort::Value, std::vector<Ort::Value>> RunDecoderStep(
      int32_t token, int32_t position, std::vector<Ort::Value> states,
      std::vector<Ort::Value> *encoder_out) const;
  OfflineRecognitionResult Convert(const std::vector<int32_t> &tokens) const;

  int32_t src_lang_id_ = -1;
  int32_t tgt_lang_id_ = -1;
  OfflineRecognizerConfig config_;
  SymbolTable symbol_table_;
  std::unique_ptr<OfflineCanaryModel> model_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_RECOGNIZER_CANARY_IMPL_H_
