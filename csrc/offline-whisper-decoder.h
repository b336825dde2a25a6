// The decoding side of Whisper: turns the encoder output of one utterance into tokens,
// the language, segments and the attention rows for token times. Implemented by greedy
// search; used by the Whisper recognizer.
#ifndef TRELVO_CSRC_OFFLINE_WHISPER_DECODER_H_
#define TRELVO_CSRC_OFFLINE_WHISPER_DECODER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "csrc/default-init-allocator.h"
#include "csrc/offline-recognition-result.h"
#include "csrc/offline-whisper-model-config.h"
#include "csrc/offline-whisper-timestamps.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

// The request for one utterance, built by the recognizer.
struct OfflineWhisperDecodeOptions {
  std::string language;  // language code; empty: detect it
  // Language token ids among which detection chooses; empty: all of the model's.
  std::vector<int32_t> language_candidates;
  int32_t max_tokens_per_second = 6;  // token budget per second of audio
};

struct OfflineWhisperDecoderResult {
  // Decoded tokens without the start sequence and the end-of-text token.
  std::vector<int32_t> tokens;
  std::string lang;  // language code of the start sequence; empty when there is none
  std::vector<LangProb> lang_probs;  // empty for a model that is not multilingual
  // Collected cross-attention weights, heads x rows x frames (written once, never
  // zero-filled first).
  std::vector<float, DefaultInitAllocator<float>> attention_weights;
  int32_t attention_n_heads = 0;
  int32_t attention_n_rows = 0;
  int32_t attention_n_frames = 0;
  int32_t num_audio_frames = 0;  // encoder frames that hold audio: feature frames / 2
  // Attention rows at which a timestamp token was fed to the decoder.
  std::vector<int32_t> timestamp_token_rows;
  std::vector<OfflineWhisperSegment> segments;

  // The attention block, valid while this result lives.
  WhisperAttention Attention() const {
    return {attention_weights.data(), attention_n_heads, attention_n_rows, attention_n_frames};
  }
};

class OfflineWhisperDecoder {
 public:
  virtual ~OfflineWhisperDecoder() = default;

  // Consumes the cross key and value tensors of one utterance of `num_feature_frames`
  // feature frames (tail padding excluded). Exactly one result.
  virtual std::vector<OfflineWhisperDecoderResult> Decode(
      Ort::Value cross_k, Ort::Value cross_v, int32_t num_feature_frames,
      const OfflineWhisperDecodeOptions &options) = 0;

  // Replaces the settings (task, timestamps) used from the next Decode on.
  virtual void SetConfig(const OfflineWhisperModelConfig &config) = 0;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_WHISPER_DECODER_H_
