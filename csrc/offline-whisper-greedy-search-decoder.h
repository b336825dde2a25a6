// Greedy search of Whisper, one utterance at a time: builds the start sequence
// (language, detected when not given, task, and the no-timestamps token unless segment
// timestamps are wanted), runs the decoder over it and then token by token, and picks
// the most probable token (after the timestamp rules in segment mode) until the end of
// text or a limit from the audio length. Created by the Whisper recognizer.
#ifndef TRELVO_CSRC_OFFLINE_WHISPER_GREEDY_SEARCH_DECODER_H_
#define TRELVO_CSRC_OFFLINE_WHISPER_GREEDY_SEARCH_DECODER_H_

#include <cstdint>
#include <vector>

#include "csrc/offline-whisper-decoder.h"
#include "csrc/offline-whisper-model.h"

namespace trelvo {

// The most tokens decoded for `num_feature_frames` frames of 10 ms: the audio's seconds
// times `max_tokens_per_second` (truncated), and no more than half the text context.
// Computed without overflow for any arguments.
int32_t WhisperTokenLimit(int32_t num_feature_frames, int32_t max_tokens_per_second,
                          int32_t n_text_ctx);

class OfflineWhisperGreedySearchDecoder : public OfflineWhisperDecoder {
 public:
  // `model` is not owned and must outlive the decoder.
  OfflineWhisperGreedySearchDecoder(const OfflineWhisperModelConfig &config,
                                    OfflineWhisperModel *model)
      : config_(config), model_(model) {}

  // A configured language the multilingual model does not know ends the process; an
  // unsupported task is logged and the model's own task token kept.
  std::vector<OfflineWhisperDecoderResult> Decode(
      Ort::Value cross_k, Ort::Value cross_v, int32_t num_feature_frames,
      const OfflineWhisperDecodeOptions &options) override;

  void SetConfig(const OfflineWhisperModelConfig &config) override { config_ = config; }

 private:
  // The start sequence; sets `*language_given` when the language was not detected.
  std::vector<int64_t> StartSequence(Ort::Value &cross_k, Ort::Value &cross_v,  // NOLINT
                                     const OfflineWhisperDecodeOptions &options,
                                     std::vector<LangProb> *lang_probs, bool *language_given);

  OfflineWhisperModelConfig config_;
  OfflineWhisperModel *model_;  // not owned
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_WHISPER_GREEDY_SEARCH_DECODER_H_
