// The three networks of a Qwen3-ASR model: a convolutional front end over log-mel
// features, an audio encoder, and a decoder-only language model run step by step with a
// key/value cache that the caller owns and this class updates in place. The model reads
// no metadata: every structural fact comes from the sessions' inputs and outputs. Used
// by the Qwen3-ASR recognizer.
#ifndef TRELVO_CSRC_OFFLINE_QWEN3_ASR_MODEL_H_
#define TRELVO_CSRC_OFFLINE_QWEN3_ASR_MODEL_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "csrc/kv-delta-cache.h"
#include "csrc/offline-model-config.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

class OfflineQwen3ASRModel {
 public:
  // Opens the three sessions and checks their structure; a model that does not fit ends
  // the process.
  explicit OfflineQwen3ASRModel(const OfflineModelConfig &config);
  ~OfflineQwen3ASRModel();

  OfflineQwen3ASRModel(const OfflineQwen3ASRModel &) = delete;
  OfflineQwen3ASRModel &operator=(const OfflineQwen3ASRModel &) = delete;

  // features: float [1, T, 128]. Returns the front end's output (on the device when the
  // sessions run on CUDA).
  Ort::Value ForwardConvFrontend(Ort::Value features) const;

  // The front end's output and a bool mask [1, T'] of the valid frames. Returns the
  // audio features [1, A, H] in host memory.
  Ort::Value ForwardEncoder(Ort::Value conv_out, Ort::Value feature_attention_mask) const;

  // One decoder run over the S tokens `input_ids` [1, S] (int64), with the audio
  // features, an all-ones int64 mask [1, S] and the int64 positions [S] they take in the
  // cache. `cache_position` and `cache` are only read (the network gets views of them).
  // Returns the logits [1, S, V] and the rows to add to the cache, in host memory.
  std::pair<Ort::Value, KvDeltas> ForwardLLM(Ort::Value input_ids, Ort::Value audio_features,
                                             Ort::Value attention_mask, Ort::Value *cache_position,
                                             KvCache *cache) const;

  // A zero cache of MaxTotalLen() positions in the decoder's key and value types.
  KvCache CreateEmptyKVCache() const;

  // Writes the rows of `deltas` into `cache` at the positions cache_position[0],
  // cache_position[0] + 1, ...; rows past the capacity are dropped with a log line.
  void ApplyKvDeltaInplace(KvCache *cache, const KvDeltas &deltas,
                           const Ort::Value &cache_position) const;

  // Cache capacity in positions: the decoder's static size, else the configured one.
  int32_t MaxTotalLen() const;

  // Host memory for the cache and the tensors the recognizer builds.
  OrtAllocator *Allocator() const;

  // Whether runs bind their tensors through CUDA device memory.
  bool UseCuda() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// The ONNX element type of input `index` of `session`.
int32_t GetInputElemType(Ort::Session *session, size_t index);

// Bytes per element: 4 for float32, 2 for uint16 and float16; fatal for other types.
int32_t ElemBytesFromTensorType(int32_t type);

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_QWEN3_ASR_MODEL_H_
