/*
 * Turns one row of logits into a token id. Greedy choice scans for the first largest finite score.
 * Otherwise, scores divided by the temperature are shifted by their maximum and exponentiated into
 * unnormalised weights. Excluded and non-finite scores get weight 0. The weights are optionally
 * cut to the top_p nucleus, then a uniform number scaled to their total is found by walking the
 * running sum. Draw is the only user of the generator, and it serializes access through the mutex.
 */
#include "csrc/qwen3-asr-sampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace trelvo {
namespace {

// Temperatures up to this value pick the best score.
constexpr float kGreedyTemperature = 1e-6f;
// top_p from this value on keeps the whole distribution.
constexpr float kFullTopP = 0.999999f;

// The first index of the largest finite score other than `excluded`; -1 when none.
int64_t BestFinite(const FloatSpan &row, int64_t excluded) {
  int64_t best = -1;
  float best_value = 0;
  for (int64_t j = 0; j < row.count; ++j) {
    const float x = row.At(j);
    // An `excluded` of -1 never matches an index.
    if (j == excluded || !std::isfinite(x)) continue;
    // `best < 0` takes the first finite score whatever its sign, and the strict `>` keeps the
    // earliest of equal scores.
    if (best < 0 || x > best_value) {
      best = j;
      best_value = x;
    }
  }
  return best;
}

// The id of the first (id, weight) item at which the running sum of the weights reaches
// u; `fallback` when rounding keeps it below.
int64_t Walk(const std::vector<std::pair<int64_t, float>> &items, float u, int64_t fallback) {
  float sum = 0;
  for (const auto &[id, p] : items) {
    sum += p;
    if (sum >= u) return id;
  }
  // Float rounding can leave the total just below a u drawn close to it.
  return fallback;
}

}  // namespace

int64_t ArgMaxFinite(const FloatSpan &row) {
  if (!row.data || row.count <= 0) return 0;
  // BestFinite's -1 for no finite score becomes 0.
  return std::max<int64_t>(BestFinite(row, -1), 0);
}

FloatSpan LogitsRow(const Ort::Value &logits, int64_t row) {
  FloatSpan values;
  const auto info = logits.GetTensorTypeAndShapeInfo();
  const std::vector<int64_t> shape = info.GetShape();
  // A batch of 0 holds no rows at all, whatever T says.
  if (shape.size() < 3 || shape[0] <= 0 || shape[1] <= 0 || shape[2] <= 0 || row < 0 ||
      row >= shape[1]) {
    return values;
  }
  const ONNXTensorElementDataType type = info.GetElementType();
  const int64_t v = shape[2];
  if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    // The span points into the tensor's memory with offset row × V, which is row `row` of batch 0;
    // it is valid only while `logits` lives.
    values.data = logits.GetTensorData<float>() + row * v;
  } else if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16 ||
             type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16) {
    // uint16 and float16 elements are both taken as half-precision bits.
    values.data = static_cast<const uint16_t *>(logits.GetTensorRawData()) + row * v;
    values.half = true;
  } else {
    return values;
  }
  values.count = v;
  return values;
}

int64_t Qwen3AsrSampler::SampleFromLogitsRow(const Ort::Value &logits, int64_t row,
                                             float temperature, float top_p, int64_t excluded) {
  return SampleToken(LogitsRow(logits, row), temperature, top_p, excluded);
}

int64_t Qwen3AsrSampler::SampleToken(const FloatSpan &row, float temperature, float top_p,
                                     int64_t excluded) {
  if (!row.data || row.count < 1) return 0;
  // BestFinite skips `excluded`; if nothing else is usable, its -1 becomes 0.
  if (temperature <= kGreedyTemperature) return std::max<int64_t>(BestFinite(row, excluded), 0);

  std::vector<float> p(row.count);
  float m = -std::numeric_limits<float>::infinity();
  for (int64_t j = 0; j < row.count; ++j) {
    const float x = row.At(j);
    p[j] = (j != excluded && std::isfinite(x)) ? x / temperature
                                               : -std::numeric_limits<float>::infinity();
    m = std::max(m, p[j]);
  }
  // m is not finite when every weight is minus infinity, or when a division overflowed to plus
  // infinity (e.g. 3e38 / 1e-5).
  if (!std::isfinite(m)) return ArgMaxFinite(row);
  float sum = 0;
  for (float &x : p) {
    // Subtracting m makes the largest weight exp(0) = 1 and keeps every exponent from overflowing.
    x = std::isfinite(x) ? std::exp(x - m) : 0.0f;
    sum += x;
  }
  if (sum <= 0) return ArgMaxFinite(row);

  if (top_p < kFullTopP) {
    std::vector<std::pair<int64_t, float>> kept;
    for (int64_t j = 0; j < row.count; ++j) {
      // Weights that underflowed to 0, excluded scores and non-finite scores are dropped here.
      if (p[j] > 0) kept.emplace_back(j, p[j]);
    }
    if (kept.empty()) return ArgMaxFinite(row);
    // std::sort is not stable, so equal weights may come in either order.
    std::sort(kept.begin(), kept.end(),
              [](const auto &a, const auto &b) { return a.second > b.second; });
    float running = 0;
    for (size_t k = 0; k < kept.size(); ++k) {
      running += kept[k].second;
      // For example, with weights in the proportion 0.45, 0.3, 0.15, 0.1 and top_p 0.5, the share
      // 0.45 falls short and 0.75 reaches it, so two items are kept. A top_p of 0 or below keeps
      // the single largest item.
      if (running / sum >= top_p) {
        kept.resize(k + 1);
        break;
      }
    }
    float kept_sum = 0;
    for (const auto &item : kept) kept_sum += item.second;
    if (kept_sum <= 0) return kept.front().first;
    // The draw is scaled to the nucleus's own total, which renormalises it without any division.
    return Walk(kept, Draw(kept_sum), kept.back().first);
  }

  const float u = Draw(sum);
  float running = 0;
  for (int64_t j = 0; j < row.count; ++j) {
    running += p[j];
    if (running >= u) return j;
  }
  // Reached only when rounding keeps the running sum below u.
  return row.count - 1;
}

float Qwen3AsrSampler::Draw(float scale) {
  std::lock_guard<std::mutex> lock(rng_mutex_);
  // The top 24 bits of the 32-bit output, times 2^-24, give a value in [0, 1) that is exact as a
  // float.
  return static_cast<float>(rng_() >> 8) * (1.0f / 16777216.0f) * scale;
}

}  // namespace trelvo
