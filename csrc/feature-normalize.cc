/*
 * Two in-place normalisations over row-major frame arrays: a Whisper-style log-mel scaling with a
 * floor relative to the largest value, and per-column mean and variance normalisation.
 */
#include "csrc/feature-normalize.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace trelvo {

void NormalizeWhisperLogMel(float *data, int32_t num_frames, int32_t num_bins) {
  const int64_t n = static_cast<int64_t>(num_frames) * num_bins;
  if (n <= 0) return;
  // The 1e-10 clamp keeps log10 finite for zero or negative input: 0 becomes -10.
  for (int64_t i = 0; i < n; ++i) data[i] = std::log10(std::max(data[i], 1e-10f));
  const float largest = *std::max_element(data, data + n);
  // Values are floored at eight below the largest: with a maximum of 0.5 the floor is -7.5, and
  // (-7.5 + 4) / 4 gives -0.875.
  const float floor = largest - 8.0f;
  for (int64_t i = 0; i < n; ++i) data[i] = std::max(data[i], floor);
  for (int64_t i = 0; i < n; ++i) data[i] = (data[i] + 4.0f) / 4.0f;
}

void NormalizePerFeature(float *data, int32_t num_frames, int32_t dim) {
  if (num_frames <= 0 || dim <= 0) return;
  const float n = static_cast<float>(num_frames);
  std::vector<float> mean(dim, 0.0f), var(dim, 0.0f);
  for (int32_t i = 0; i < num_frames; ++i) {
    const float *row = data + static_cast<int64_t>(i) * dim;
    for (int32_t j = 0; j < dim; ++j) mean[j] += row[j];
  }
  for (int32_t j = 0; j < dim; ++j) mean[j] /= n;
  for (int32_t i = 0; i < num_frames; ++i) {
    const float *row = data + static_cast<int64_t>(i) * dim;
    for (int32_t j = 0; j < dim; ++j) {
      const float d = row[j] - mean[j];
      var[j] += d * d;
    }
  }
  std::vector<float> scale(dim);
  // This divides by n, so it is the population variance. The 1e-5 keeps a constant column finite:
  // its variance is 0 and its values minus the mean are all 0.
  for (int32_t j = 0; j < dim; ++j) scale[j] = 1.0f / (std::sqrt(var[j] / n) + 1e-5f);
  for (int32_t i = 0; i < num_frames; ++i) {
    float *row = data + static_cast<int64_t>(i) * dim;
    for (int32_t j = 0; j < dim; ++j) row[j] = (row[j] - mean[j]) * scale[j];
  }
}

}  // namespace trelvo
