#include "csrc/kv-delta-cache.h"

#include <algorithm>
#include <cstring>

#include "csrc/log.h"
#include "csrc/onnx-utils.h"

namespace trelvo {
namespace {

// The checks and the copy belong to the model operation that calls them.
constexpr char kStep[] = "ApplyKvDeltaInplace";

// The working memory of a decode, per cache position, in float32 copies of one layer's key
// and value rows (2 x heads x head_dim x 4 bytes): the networks work on one layer at a
// time and read every position of its cache (casts, concatenations, attention scores), so
// this part grows with one layer's rows, not with the layer count or the cache's element
// type. Measured with /usr/bin/time -v: the peak resident memory of trelvo-offline
// decoding two tone waves (1.9 s and 1.2 s) with the generated test decoders at 1e3
// positions and at 1e5 to 1e7 positions, its growth per position less the cache's own
// bytes. Qwen3-ASR decoders (2 heads x 4, float32 and float16, 1, 2 and 4 layers): 9.1 to
// 9.3 copies, and 12.0 at the sizes where ONNX Runtime's arena has just doubled (5e5, 1e6
// and 2e6 positions of the one-layer float32 decoder). FunASR-nano language models (2
// layers of 4 heads x 79): 0.5 copies in float32, 1.1 in float16. The budget is the
// largest figure with a little room.
constexpr double kDecodeWorkingLayerCopies = 12.5;

int32_t TypeOf(const Ort::Value &v) {
  return static_cast<int32_t>(v.GetTensorTypeAndShapeInfo().GetElementType());
}

std::vector<int64_t> ShapeOf(const Ort::Value &v) {
  return v.GetTensorTypeAndShapeInfo().GetShape();
}

// Bytes per element of a cache tensor; fatal for types a cache cannot have.
int64_t ElemBytes(int32_t type) {
  if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return 4;
  if (IsFloatLikeType(type)) return 2;
  TRELVO_FATAL_IN(kStep, "ApplyKvDeltaInplace: unsupported elem_type=%d", type);
}

struct Positions {
  int64_t first = 0;  // pos0
  int64_t count = 0;  // S
};

// pos0 and S of `cache_position`, after checking that it is an int64 host vector of at
// least one value and that pos0 is not negative.
Positions ReadPositions(const Ort::Value &cache_position) {
  if (cache_position == nullptr || !cache_position.IsTensor()) {
    TRELVO_FATAL_IN(kStep, "ApplyKvDeltaInplace: cache_position is not a tensor");
  }
  if (TypeOf(cache_position) != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
    TRELVO_FATAL_IN(kStep, "ApplyKvDeltaInplace: cache_position must be int64, got %d",
                    TypeOf(cache_position));
  }
  const std::vector<int64_t> shape = ShapeOf(cache_position);
  if (shape.size() != 1) {
    TRELVO_FATAL_IN(kStep, "ApplyKvDeltaInplace: cache_position must be 1-D, got %zu-D",
                    shape.size());
  }
  if (shape[0] < 1) {
    TRELVO_FATAL_IN(kStep, "ApplyKvDeltaInplace: cache_position has invalid shape");
  }
  AssertTensorIsCpu(cache_position, kStep);
  const int64_t pos0 = cache_position.GetTensorData<int64_t>()[0];
  if (pos0 < 0) {
    TRELVO_FATAL_IN(kStep, "ApplyKvDeltaInplace: pos0 < 0 (%d)", static_cast<int32_t>(pos0));
  }
  return {pos0, shape[0]};
}

// For each of the `batch` entries: n rows of `row_bytes` from row 0 of `from`
// (`from_rows` rows per entry) to row pos0 of `to` (`to_rows` rows per entry).
void CopyRows(const Ort::Value &from, int64_t from_rows, Ort::Value *to, int64_t to_rows,
              int64_t row_bytes, int64_t batch, int64_t pos0, int64_t n) {
  const auto *src = static_cast<const char *>(from.GetTensorRawData());
  auto *dst = static_cast<char *>(to->GetTensorMutableRawData());
  for (int64_t i = 0; i < batch; ++i) {
    std::memcpy(dst + (i * to_rows + pos0) * row_bytes, src + i * from_rows * row_bytes,
                n * row_bytes);
  }
}

// Copies the first min(delta rows, s) rows of one layer's deltas to rows pos0, ... of
// its cache, after checking that cache and deltas agree in shape and element type.
void WriteLayer(const std::pair<Ort::Value, Ort::Value> &delta, int64_t pos0, int64_t s,
                int64_t max_total_len, std::pair<Ort::Value, Ort::Value> *cache) {
  const std::vector<int64_t> ck = ShapeOf(cache->first), cv = ShapeOf(cache->second);
  const std::vector<int64_t> dk = ShapeOf(delta.first), dv = ShapeOf(delta.second);
  if (ck.size() < 4 || cv.size() < 4 || dk.size() < 4 || dv.size() < 4) {
    TRELVO_FATAL_IN(kStep, "ApplyKvDeltaInplace: KV tensors must be >= 4-D");
  }
  const int64_t b = ck[0], h = ck[2], d = ck[3];
  if (b < 1 || h < 1 || d < 1) {
    TRELVO_FATAL_IN(kStep, "ApplyKvDeltaInplace: invalid cache key shape");
  }
  // The rows are written at a stride of max_total_len: both caches must have that many.
  if (ck[1] != max_total_len || cv != ck) {
    TRELVO_FATAL_IN(kStep, "ApplyKvDeltaInplace: cache shape differs from [B, %d, H, D]",
                    static_cast<int32_t>(max_total_len));
  }
  if (dk[0] != b || dv[0] != b || dk[2] != h || dv[2] != h || dk[3] != d || dv[3] != d) {
    TRELVO_FATAL_IN(kStep, "ApplyKvDeltaInplace: delta shape mismatch");
  }
  const int32_t key_type = TypeOf(cache->first), value_type = TypeOf(cache->second);
  if (key_type != TypeOf(delta.first)) {
    TRELVO_FATAL_IN(kStep, "ApplyKvDeltaInplace: key elem_type mismatch: cache=%d delta=%d",
                    key_type, TypeOf(delta.first));
  }
  if (value_type != TypeOf(delta.second)) {
    TRELVO_FATAL_IN(kStep, "ApplyKvDeltaInplace: value elem_type mismatch: cache=%d delta=%d",
                    value_type, TypeOf(delta.second));
  }
  if (dk[1] != dv[1]) {
    TRELVO_FATAL_IN(kStep, "ApplyKvDeltaInplace: delta key/value seq len mismatch: %d vs %d",
                    static_cast<int32_t>(dk[1]), static_cast<int32_t>(dv[1]));
  }
  AssertTensorIsCpu(delta.first, kStep);
  AssertTensorIsCpu(delta.second, kStep);
  const int64_t n = std::min(dk[1], s);
  if (n < 1) return;
  CopyRows(delta.first, dk[1], &cache->first, max_total_len, ElemBytes(key_type) * h * d, b, pos0,
           n);
  CopyRows(delta.second, dv[1], &cache->second, max_total_len, ElemBytes(value_type) * h * d, b,
           pos0, n);
}

}  // namespace

double KvCacheBytesPerPosition(const KvCacheLayout &layout) {
  return static_cast<double>(layout.num_layers) * static_cast<double>(layout.num_heads) *
         static_cast<double>(layout.head_dim) *
         static_cast<double>(ElemBytes(layout.key_type) + ElemBytes(layout.value_type));
}

double KvDecodeBytesPerPosition(const KvCacheLayout &layout) {
  const double layer_rows_float32 = 2.0 * static_cast<double>(layout.num_heads) *
                                    static_cast<double>(layout.head_dim) * sizeof(float);
  return KvCacheBytesPerPosition(layout) + kDecodeWorkingLayerCopies * layer_rows_float32;
}

void CheckKvDecodeMemory(const char *step, const std::string &capacity, const std::string &what,
                         double needed, int64_t available) {
  if (available < 0 || needed <= static_cast<double>(available)) return;
  TRELVO_FATAL_IN(step,
                  "%s needs %.0f bytes of memory to decode (%s), but only %lld bytes are "
                  "available",
                  capacity.c_str(), needed, what.c_str(), static_cast<long long>(available));
}

void WriteKvDeltas(KvCache *cache, const KvDeltas &deltas, const Ort::Value &cache_position,
                   int32_t num_layers, int32_t max_total_len) {
  const auto layers = static_cast<size_t>(num_layers);
  if (cache == nullptr || cache->size() != layers || deltas.size() != layers) {
    TRELVO_FATAL_IN(kStep, "ApplyKvDeltaInplace: invalid kv sizes: cache=%zu delta=%zu",
                    cache ? cache->size() : size_t{0}, deltas.size());
  }
  const Positions positions = ReadPositions(cache_position);
  const int64_t pos0 = positions.first;
  int64_t s = positions.count;
  if (pos0 + s > max_total_len) {
    TRELVO_LOGE_IN(kStep,
                   "ApplyKvDeltaInplace: pos0+S exceeds max_total_len_ (%d + %d > %d), clamping S",
                   static_cast<int32_t>(pos0), static_cast<int32_t>(s), max_total_len);
    s = max_total_len - pos0;
    if (s < 1) return;
  }
  for (size_t l = 0; l < layers; ++l) WriteLayer(deltas[l], pos0, s, max_total_len, &(*cache)[l]);
}

}  // namespace trelvo
