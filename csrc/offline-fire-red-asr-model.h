// The encoder and decoder networks of a FireRedASR attention encoder-decoder model and the
// facts its encoder's metadata carries. The encoder turns normalised fbank features into
// the cross-attention caches of every decoder layer; the decoder runs one token at a time
// over self-attention caches of fixed length, written at an offset. With CUDA the caches
// stay in device memory. Built by the FireRedASR recognizer, driven by its greedy search.
#ifndef TRELVO_CSRC_OFFLINE_FIRE_RED_ASR_MODEL_H_
#define TRELVO_CSRC_OFFLINE_FIRE_RED_ASR_MODEL_H_

#include <cstdint>
#include <memory>
#include <tuple>
#include <utility>

#include "csrc/mean-inv-stddev.h"
#include "csrc/offline-model-config.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

// From the encoder's metadata; the integers are never negative.
struct OfflineFireRedAsrModelMetaData {
  int32_t sos = 0;      // first token fed to the decoder
  int32_t eos = 0;      // token that ends decoding
  int32_t max_len = 0;  // most cache positions and, halved, most tokens
  int32_t num_decoder_layers = 0;
  int32_t num_head = 0;
  int32_t head_dim = 0;
  MeanInvStddev cmvn;  // feature normalisation: both lists of one, non-zero length
};

// The most tokens an utterance is given: half of max_len.
int32_t FireRedAsrTokenLimit(int32_t max_len);

// The self-attention cache length an utterance of at most `max_tokens` tokens is given
// when the decoder leaves it open: room for the tokens and 4 more, within max_len.
int32_t FireRedAsrCacheLength(int32_t max_tokens, int32_t max_len);

class OfflineFireRedAsrModel {
 public:
  // Opens both sessions of config.fire_red_asr and reads the metadata; a missing or
  // invalid key, outputs of the wrong kind, or self-attention caches too large at the
  // longest length an utterance is given, are fatal.
  explicit OfflineFireRedAsrModel(const OfflineModelConfig &config);
  ~OfflineFireRedAsrModel();

  OfflineFireRedAsrModel(const OfflineFireRedAsrModel &) = delete;
  OfflineFireRedAsrModel &operator=(const OfflineFireRedAsrModel &) = delete;

  // Inputs move into the runs; run errors raise Ort::Exception.

  // features: float [1, T, C]; features_len: int64 [1] holding T. Returns the
  // cross-attention key and value caches.
  std::pair<Ort::Value, Ort::Value> ForwardEncoder(Ort::Value features, Ort::Value features_len);

  // tokens: int64 [1, 1]; the self-attention caches as GetInitialKvCache gives them; the
  // encoder's caches; offset: int64 [1], the number of tokens fed before this one. Returns
  // the logits [1, 1, V], the updated self-attention caches, and the last three inputs
  // unchanged, ready for the next step.
  std::tuple<Ort::Value, Ort::Value, Ort::Value, Ort::Value, Ort::Value, Ort::Value> ForwardDecoder(
      Ort::Value tokens, Ort::Value self_k_cache, Ort::Value self_v_cache, Ort::Value cross_k_cache,
      Ort::Value cross_v_cache, Ort::Value offset);

  // Zero self-attention key and value caches [num_decoder_layers, 1, L, num_head,
  // head_dim] in host memory. L: the length the decoder declares, else `n` when
  // 0 < n <= max_len, else max_len.
  std::pair<Ort::Value, Ort::Value> GetInitialKvCache(int32_t n) const;

  const OfflineFireRedAsrModelMetaData &GetModelMetadata() const;

  OrtAllocator *Allocator() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_FIRE_RED_ASR_MODEL_H_
