// Picks the next token of the Qwen3-ASR recognizer from a row of logits: greedy at a
// temperature of at most 1e-6, otherwise a draw from the softmax at that temperature,
// restricted to the nucleus of top_p when top_p is below 1. Draws come from one seeded
// MT19937 generator, one lock per draw.
#ifndef TRELVO_CSRC_QWEN3_ASR_SAMPLER_H_
#define TRELVO_CSRC_QWEN3_ASR_SAMPLER_H_

#include <cstdint>
#include <mutex>
#include <random>

#include "csrc/qwen3-asr-tensors.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

// The first index of the largest finite score; 0 when there is none (or no scores).
int64_t ArgMaxFinite(const FloatSpan &row);

// Row `row` of batch 0 of `logits` [B, T, V] (float32, float16 or uint16); a span without
// data for another type or rank, for a tensor without scores (B, T or V of 0) and for a
// row outside [0, T).
FloatSpan LogitsRow(const Ort::Value &logits, int64_t row);

class Qwen3AsrSampler {
 public:
  // The generator is seeded once; its state then advances with every draw.
  explicit Qwen3AsrSampler(int32_t seed) : rng_(static_cast<uint32_t>(seed)) {}

  // Samples from LogitsRow(logits, row); 0 when that has no data. `excluded` (or -1) is
  // never chosen unless every other score fails.
  int64_t SampleFromLogitsRow(const Ort::Value &logits, int64_t row, float temperature, float top_p,
                              int64_t excluded = -1);

  int64_t SampleToken(const FloatSpan &row, float temperature, float top_p, int64_t excluded);

 private:
  // A float in [0, scale) from the next 24 bits of the generator.
  float Draw(float scale);

  std::mt19937 rng_;
  std::mutex rng_mutex_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_QWEN3_ASR_SAMPLER_H_
