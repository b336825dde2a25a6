// The recognizer of Whisper models: whisper-style log-mel streams, decoded one by one
// (at most 30 s each, with tail padding), with language detection, translation and, on
// request, segment and token timestamps. Per-stream options: "language",
// "language_candidates", "max_tokens_per_second" and "top_k_langs". Built by the
// recognizer factory.
#ifndef TRELVO_CSRC_OFFLINE_RECOGNIZER_WHISPER_IMPL_H_
#define TRELVO_CSRC_OFFLINE_RECOGNIZER_WHISPER_IMPL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "csrc/offline-recognizer-impl.h"
#include "csrc/offline-whisper-decoder.h"
#include "csrc/offline-whisper-model.h"
#include "csrc/symbol-table.h"

namespace trelvo {

// Frames of the encoder input for `num_audio_frames` frames of audio: followed by
// `tail_paddings` frames of zeros (1000 when not positive), at most 3000 in all.
int32_t WhisperEncoderFrames(int32_t num_audio_frames, int32_t tail_paddings);

// Keeps the k most probable entries, most probable first: none for k = 0, all (sorted)
// for a negative k.
void KeepTopLangProbs(int32_t k, std::vector<LangProb> *lang_probs);

class OfflineRecognizerWhisperImpl : public OfflineRecognizerImpl {
 public:
  // Reads the Base64 token table and the model; a decoding method other than
  // greedy_search ends the process.
  explicit OfflineRecognizerWhisperImpl(const OfflineRecognizerConfig &config);
  ~OfflineRecognizerWhisperImpl() override;

  std::unique_ptr<OfflineStream> CreateStream() const override;
  // Stream by stream. A bad per-stream language or candidate list leaves an empty result;
  // a network error is logged and leaves the stream's result as it was.
  void DecodeStreams(OfflineStream **ss, int32_t n) const override;
  // Takes only the Whisper settings of `config`; they apply from the next stream on.
  void SetConfig(const OfflineRecognizerConfig &config) override;
  OfflineRecognizerConfig GetConfig() const override { return GetConfigDefault(config_); }

  // The recognition result of a decoder result.
  OfflineRecognitionResult Convert(const OfflineWhisperDecoderResult &r) const;

 private:
  void Init();
  void DecodeStream(OfflineStream *s) const;
  // The symbols of the tokens the table holds; timestamp tokens are left out in segment
  // mode.
  std::vector<std::string> Symbols(const std::vector<int32_t> &tokens) const;
  // The joined symbols after inverse text normalisation and homophone replacement.
  std::string PostProcess(const std::vector<std::string> &symbols) const;

  OfflineRecognizerConfig config_;
  SymbolTable symbol_table_;
  std::unique_ptr<OfflineWhisperModel> model_;
  std::unique_ptr<OfflineWhisperDecoder> decoder_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_RECOGNIZER_WHISPER_IMPL_H_
