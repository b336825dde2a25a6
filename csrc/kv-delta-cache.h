// The key/value cache of the decoder-only language models that return, besides the
// logits, only the keys and values of the positions they have just processed (Qwen3-ASR,
// FunASR-nano): the cache type, the writing of one run's rows into the cache, with the
// checks that keep the copy inside both tensors, and the memory a decode with such a cache
// takes.
#ifndef TRELVO_CSRC_KV_DELTA_CACHE_H_
#define TRELVO_CSRC_KV_DELTA_CACHE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

// Per decoder layer a (key, value) pair of host tensors [1, max_total_len, heads,
// head_dim], zero at the start of an utterance.
using KvCache = std::vector<std::pair<Ort::Value, Ort::Value>>;
// Per layer the (key, value) rows one decoder run adds: [1, S, heads, head_dim].
using KvDeltas = std::vector<std::pair<Ort::Value, Ort::Value>>;

// Writes the rows of `deltas` into `cache` at the positions pos0, pos0 + 1, ... that
// start at the first value of `cache_position` (int64 [S]): per batch entry the first
// min(S, delta rows) rows, copied as they are. Positions past `max_total_len` (the
// cache's rows) are dropped with a log line. Fatal, under the caller's step
// ApplyKvDeltaInplace, unless cache and deltas hold `num_layers` layers of host tensors
// of agreeing shapes and float element types, and `cache_position` is such a vector with
// pos0 >= 0.
void WriteKvDeltas(KvCache *cache, const KvDeltas &deltas, const Ort::Value &cache_position,
                   int32_t num_layers, int32_t max_total_len);

// The shape of a decoder's cache, as its model declares it.
struct KvCacheLayout {
  int64_t num_layers = 0;
  int64_t num_heads = 0;   // dimension 2 of every cache tensor
  int64_t head_dim = 0;    // dimension 3
  int32_t key_type = 0;    // ONNX element type of the keys: float32, float16 or uint16
  int32_t value_type = 0;  // and of the values
};

// Bytes of the cache per position: every layer's key and value rows.
double KvCacheBytesPerPosition(const KvCacheLayout &layout);

// Bytes that decoding one utterance takes per cache position: the cache's own and the
// working memory of the decoder's runs, which read every position.
double KvDecodeBytesPerPosition(const KvCacheLayout &layout);

// Fatal under `step` when decoding needs more than the `available` bytes the process may
// still take (AvailableMemoryBytes(); -1, unknown, passes): "<capacity> needs <needed>
// bytes of memory to decode (<what>), but only <available> bytes are available".
// `capacity` names the option or metadata that set the cache's size and its value.
void CheckKvDecodeMemory(const char *step, const std::string &capacity, const std::string &what,
                         double needed, int64_t available);

}  // namespace trelvo

#endif  // TRELVO_CSRC_KV_DELTA_CACHE_H_
