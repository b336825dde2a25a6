// The encoder and decoder networks of Cohere Transcribe: the encoder turns a whole
// utterance's log-mel features into two tensors the decoder attends to; the decoder runs
// with a key/value cache of fixed capacity, first on the prompt, then token by token.
// Used by its greedy search and recognizer.
#ifndef TRELVO_CSRC_OFFLINE_COHERE_TRANSCRIBE_MODEL_H_
#define TRELVO_CSRC_OFFLINE_COHERE_TRANSCRIBE_MODEL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "csrc/feature-extractor-config.h"
#include "csrc/offline-model-config.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

class OfflineCohereTranscribeModel {
 public:
  // Opens both sessions and checks them; a model that does not fit ends the process.
  explicit OfflineCohereTranscribeModel(const OfflineModelConfig &config);
  ~OfflineCohereTranscribeModel();

  OfflineCohereTranscribeModel(const OfflineCohereTranscribeModel &) = delete;
  OfflineCohereTranscribeModel &operator=(const OfflineCohereTranscribeModel &) = delete;

  // features: float [1, C, T], feature-major. Returns encoder outputs 0 and 1.
  std::pair<Ort::Value, Ort::Value> ForwardEncoder(Ort::Value features);

  // tokens: int64 [1, L]; the caches as SelfKCache(); the two encoder outputs; offset:
  // int64 scalar, the number of tokens already in the cache. Returns the scores
  // [1, L, V] and the updated key and value caches. Inputs are released after the run:
  // pass views of tensors that must live on.
  std::tuple<Ort::Value, Ort::Value, Ort::Value> ForwardDecoder(
      Ort::Value tokens, Ort::Value k_cache, Ort::Value v_cache, Ort::Value encoder_out0,
      Ort::Value encoder_out1, Ort::Value offset);

  // The all-zero caches every utterance starts from: [num_layers, 1, num_heads,
  // max_seq_len, head_dim]. Never written; callers pass views.
  Ort::Value &SelfKCache();
  Ort::Value &SelfVCache();

  // Cache capacity in tokens.
  int32_t MaxSeqLen() const;

  // Whether runs bind their large tensors to CUDA device memory.
  bool UseCuda() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes the feature settings the encoder was trained with into `f`: 128 librosa-style
// mel bins from 0 Hz, Hann window, no DC removal, per-feature normalisation. The other
// settings (dither among them) are left as they are.
void SetCohereTranscribeFeatures(FeatureExtractorConfig *f);

// Whether `provider` ("name" or "name:config-file") asks for CUDA: it holds "cuda" in
// lower case.
bool ProviderAsksForCuda(const std::string &provider);

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_COHERE_TRANSCRIBE_MODEL_H_
