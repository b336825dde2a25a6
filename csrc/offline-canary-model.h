// The two networks of a Canary multitask model: an encoder that turns a whole utterance
// of log-mel features into encoder outputs, and a decoder run once per token that carries
// its own per-layer states from one call to the next. Holds no decoding logic: the
// Canary recognizer builds the prompt and runs the greedy loop.
#ifndef TRELVO_CSRC_OFFLINE_CANARY_MODEL_H_
#define TRELVO_CSRC_OFFLINE_CANARY_MODEL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "csrc/offline-model-config.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

// The encoder's custom metadata, and the language tokens the recognizer finds.
struct OfflineCanaryModelMetaData {
  int32_t vocab_size = 0;
  int32_t subsampling_factor = 8;
  int32_t feat_dim = 120;
  int32_t num_decoder_layers = 6;
  int32_t decoder_hidden_size = 1024;
  std::string normalize_type;  // as found; empty when absent
  // Two-letter language code -> id of its token "<|xx|>"; set once by the recognizer.
  std::unordered_map<std::string, int32_t> lang2id;
};

class OfflineCanaryModel {
 public:
  // Opens both sessions and checks them; a model that does not fit ends the process.
  explicit OfflineCanaryModel(const OfflineModelConfig &config);
  ~OfflineCanaryModel();

  OfflineCanaryModel(const OfflineCanaryModel &) = delete;
  OfflineCanaryModel &operator=(const OfflineCanaryModel &) = delete;

  // features: float [1, T, C], frame-major; features_length: int64 [1] holding T.
  // Returns every encoder output (at least three), in session order.
  std::vector<Ort::Value> ForwardEncoder(Ort::Value features, Ort::Value features_length);

  // tokens: int32 [1, 2] holding (token id, position); `states` as the last call returned
  // them (or GetInitialDecoderStates); encoder outputs 0 and 2. Returns the scores
  // (decoder output 0) and the next states. Inputs are released after the run: pass views
  // of tensors that must live on.
  std::pair<Ort::Value, std::vector<Ort::Value>> ForwardDecoder(Ort::Value tokens,
                                                                std::vector<Ort::Value> states,
                                                                Ort::Value encoder_out_0,
                                                                Ort::Value encoder_out_2);

  // num_decoder_layers new float tensors [1, 0, decoder_hidden_size].
  std::vector<Ort::Value> GetInitialDecoderStates() const;

  OfflineCanaryModelMetaData &GetModelMetadata();
  const OfflineCanaryModelMetaData &GetModelMetadata() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_CANARY_MODEL_H_
