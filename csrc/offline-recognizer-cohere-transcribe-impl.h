// The recognizer of Cohere Transcribe models: fixes the model's feature settings, builds
// the task prompt from the language and the punctuation and normalisation switches
// (per stream or configured), skips silent input, and decodes stream by stream with
// greedy search. The factory builds it and then calls Init.
#ifndef TRELVO_CSRC_OFFLINE_RECOGNIZER_COHERE_TRANSCRIBE_IMPL_H_
#define TRELVO_CSRC_OFFLINE_RECOGNIZER_COHERE_TRANSCRIBE_IMPL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "csrc/offline-cohere-transcribe-decoder.h"
#include "csrc/offline-cohere-transcribe-model.h"
#include "csrc/offline-recognizer-impl.h"
#include "csrc/symbol-table.h"

namespace trelvo {

// The nine symbols of the task prompt for a language code and the two switches.
std::vector<std::string> CohereTranscribePrompt(const std::string &language, bool use_punct,
                                                bool use_itn);

class OfflineRecognizerCohereTranscribeImpl : public OfflineRecognizerImpl {
 public:
  // Reads the token table and the model; the decoder comes with Init.
  explicit OfflineRecognizerCohereTranscribeImpl(const OfflineRecognizerConfig &config);
  ~OfflineRecognizerCohereTranscribeImpl() override;

  // Checks the decoding method and the token table's fixed prompt symbols (fatal
  // otherwise), creates the greedy search and sets the model's feature settings.
  void Init();

  std::unique_ptr<OfflineStream> CreateStream() const override {
    return CreateStreamDefault(config_);
  }
  // Stream by stream. Per-stream options: "language" (else the configured language),
  // "use_punct" and "use_itn" (integers, else the configured switches). A stream without
  // a usable language is logged and left as it was; a network error is logged and
  // leaves the stream's result as it was.
  void DecodeStreams(OfflineStream **ss, int32_t n) const override;
  // Includes the feature settings Init imposed.
  OfflineRecognizerConfig GetConfig() const override { return GetConfigDefault(config_); }

 private:
  void DecodeStream(OfflineStream *s) const;
  // The prompt ids, or an empty list (logged) when the stream has no usable language.
  std::vector<int64_t> PromptIds(const OfflineStream &s) const;
  OfflineRecognitionResult Convert(const std::vector<int32_t> &tokens) const;

  OfflineRecognizerConfig config_;
  SymbolTable symbol_table_;
  std::unique_ptr<OfflineCohereTranscribeModel> model_;
  std::unique_ptr<OfflineCohereTranscribeDecoder> decoder_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_RECOGNIZER_COHERE_TRANSCRIBE_IMPL_H_
