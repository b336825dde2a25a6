// The key/value cache of the decoder-only language models that return, besides the
// logits, only the keys and values of the positions they have just processed (Qwen3-ASR,
// FunASR-nano): the cache type and the writing of one run's rows into the cache, with the
// checks that keep the copy inside both tensors.
#ifndef TRELVO_CSRC_KV_DELTA_CACHE_H_
#define TRELVO_CSRC_KV_DELTA_CACHE_H_

#include <cstdint>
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

}  // namespace trelvo

#endif  // TRELVO_CSRC_KV_DELTA_CACHE_H_
