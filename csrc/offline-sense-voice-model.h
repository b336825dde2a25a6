// The network of a SenseVoice recognizer: one ONNX session that takes stacked low-frame-rate
// features with a language and a text-normalisation prompt and gives CTC scores whose
// first four positions name the language, emotion, audio event and normalisation; and its
// metadata. Models whose "comment" says "Nano" take the features alone. Used by
// OfflineRecognizerSenseVoiceImpl.
#ifndef TRELVO_CSRC_OFFLINE_SENSE_VOICE_MODEL_H_
#define TRELVO_CSRC_OFFLINE_SENSE_VOICE_MODEL_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "csrc/model-session.h"
#include "csrc/offline-model-config.h"

namespace trelvo {

// What a SenseVoice model says about itself; the defaults are the values before the
// metadata is read.
struct OfflineSenseVoiceModelMetaData {
  int32_t with_itn_id = 14;     // text_norm prompt that asks for normalised text
  int32_t without_itn_id = 15;  // text_norm prompt that asks for text as spoken
  int32_t window_size = 7;      // lfr_window_size: frames stacked per network frame
  int32_t window_shift = 6;     // lfr_window_shift; also the output frame period in 10 ms
  int32_t vocab_size = 25055;
  int32_t subsampling_factor = 1;  // fixed
  int32_t normalize_samples = 0;   // non-zero: samples stay in [-1, 1)
  int32_t blank_id = 0;
  // Language code -> language prompt id; after reading exactly auto, zh, en, ja, ko, yue.
  std::unordered_map<std::string, int32_t> lang2id = {{"auto", 0}, {"zh", 3},  {"en", 4},
                                                      {"yue", 7},  {"ja", 11}, {"ko", 12}};
  std::vector<float> neg_mean;
  std::vector<float> inv_stddev;
  // The "comment" metadata contains "Nano": features in, no prompts, no normalisation.
  bool is_funasr_nano = false;
};

class OfflineSenseVoiceModel {
 public:
  // Opens the model named by config.sense_voice.model and reads the metadata: "comment"
  // (optional), "vocab_size", "blank_id" (optional, 0), "lfr_window_size",
  // "lfr_window_shift", "normalize_samples"; then, unless a Nano model, "with_itn",
  // "without_itn", the six "lang_*" ids, "neg_mean" and "inv_stddev". A missing or invalid
  // key is fatal.
  explicit OfflineSenseVoiceModel(const OfflineModelConfig &config);

  // features: float [N, T, lfr_window_size x feature dimension]; features_length, language
  // and text_norm: int32 [N]. Returns the first output, the scores [N, T + 4, V]. Errors of
  // ONNX Runtime raise Ort::Exception.
  Ort::Value Forward(Ort::Value features, Ort::Value features_length, Ort::Value language,
                     Ort::Value text_norm);

  // A Nano model's run: features [1, T, D] under the first input name; every output.
  std::vector<Ort::Value> ForwardFunAsrNano(Ort::Value features);

  const OfflineSenseVoiceModelMetaData &GetModelMetadata() const { return meta_data_; }
  OrtAllocator *Allocator() const { return session_.Allocator(); }

 private:
  void ReadMetaData();

  const OfflineModelConfig config_;
  ModelSession session_;
  OfflineSenseVoiceModelMetaData meta_data_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_SENSE_VOICE_MODEL_H_
