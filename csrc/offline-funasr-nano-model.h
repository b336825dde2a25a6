// The three networks of a FunASR-nano model: the encoder adaptor (stacked features to
// audio embeddings in the language model's hidden space), the token embedding and a
// decoder-only language model that returns only the keys and values of the positions it
// has just processed. The model checks the networks, owns their sessions, converts
// tensors to the element types they declare and writes the returned key/value deltas
// into the caller's cache. Built once by the FunASR-nano recognizer.
#ifndef TRELVO_CSRC_OFFLINE_FUNASR_NANO_MODEL_H_
#define TRELVO_CSRC_OFFLINE_FUNASR_NANO_MODEL_H_

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "csrc/kv-delta-cache.h"
#include "csrc/offline-model-config.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

class OfflineFunASRNanoModel {
 public:
  // Per layer a (key, value) pair, first layer first. In a cache each tensor is
  // [1, MaxTotalLen(), heads, head_dim]; the deltas of one run are [1, S, heads, head_dim].
  using KvCache = trelvo::KvCache;

  // Opens and checks the three networks; a model that does not fit ends the process.
  explicit OfflineFunASRNanoModel(const OfflineModelConfig &config);
  ~OfflineFunASRNanoModel();

  OfflineFunASRNanoModel(const OfflineFunASRNanoModel &) = delete;
  OfflineFunASRNanoModel &operator=(const OfflineFunASRNanoModel &) = delete;

  // features: [1, T, C], converted to the element type the adaptor declares. Returns the
  // audio embeddings [1, T', hidden] (float32 or float16).
  Ort::Value ForwardEncoderAdaptor(Ort::Value features);

  // token_ids: int64 [1, N]. Returns the token embeddings [1, N, hidden].
  Ort::Value ForwardEmbedding(Ort::Value token_ids);

  // inputs_embeds: float32 [1, S, hidden]; attention_mask: [1, L] (int32 or int64);
  // cache_position: int64 [S]; `cache` is only read. Returns the logits (float32
  // [1, S, vocabulary]) and the deltas of this run. A one-token step writes both into
  // buffers shared by all such steps: they stay valid until the next one-token call.
  std::pair<Ort::Value, KvCache> ForwardLLM(Ort::Value inputs_embeds, Ort::Value attention_mask,
                                            Ort::Value *cache_position, KvCache *cache);

  // A zero-filled cache of full capacity.
  KvCache CreateEmptyKVCache() const;

  // Writes `deltas` into `cache` at the positions pos0, pos0 + 1, ... that start at the
  // first value of `cache_position` (int64 [S]); positions past the capacity are dropped
  // with a warning, a delta shorter than S writes only its own rows. Shapes and element
  // types that do not match the cache are fatal.
  void ApplyKvDeltaInplace(KvCache *cache, const KvCache &deltas,
                           const Ort::Value &cache_position) const;

  int32_t LfrWindowSize() const;
  int32_t LfrWindowShift() const;
  // The values per stacked frame that the encoder adaptor declares for its input; -1
  // when the model leaves that open.
  int64_t EncoderAdaptorInputWidth() const;
  // Capacity of the key/value cache in positions.
  int32_t MaxTotalLen() const;
  // The language model's "vocab_size": the width of its logits, above every token id it
  // can embed.
  int32_t VocabSize() const;
  OrtAllocator *Allocator() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Tensor conversions for the networks above. Each takes ownership of its input and
// returns it unchanged or a new tensor from `allocator`.

// A float32 (float16) copy of a float32, float16 or uint16 (float16 bits) tensor. Other
// element types are logged and returned unchanged, and so are tensors without elements.
Ort::Value CastToFloat32(Ort::Value v, OrtAllocator *allocator);
Ort::Value CastToFloat16(Ort::Value v, OrtAllocator *allocator);

// `v` in the float-like element type `expected` (float32 or float16); unchanged when it
// already has that type. Other expected types are logged and return `v` unchanged.
Ort::Value CastFloatLikeForExpected(Ort::Value v, ONNXTensorElementDataType expected,
                                    OrtAllocator *allocator);

// An int32 mask as int64; int64 masks and masks without elements unchanged; other types
// are logged and returned unchanged.
Ort::Value CastMaskToInt64IfNeeded(Ort::Value mask, OrtAllocator *allocator);

// A [B, L] mask as int64 [B, target_len]: cut at the right or padded with zeros. Masks
// of another rank are returned unchanged.
Ort::Value NormalizeAttentionMask(Ort::Value mask, int64_t target_len, OrtAllocator *allocator);

// An uninitialised tensor: float32 for type 1, float16 for types 4 and 10; other types
// are fatal.
Ort::Value AllocTensorByElemType(OrtAllocator *allocator, const std::vector<int64_t> &shape,
                                 ONNXTensorElementDataType type);

// IEEE 754 binary16 bits of `f`: rounded to nearest with ties away from zero; overflow
// gives infinity, NaN gives 0x7C01 (with the sign).
uint16_t FloatToHalf(float f);

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_FUNASR_NANO_MODEL_H_
