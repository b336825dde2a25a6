/*
 * Builds regression filters for time derivatives and applies them to every column of a feature
 * matrix. DeltaScales derives each order's filter from the one before it by convolving with the
 * weights -window ... window and dividing by the sum of the squared weights. ComputeDeltas then
 * filters each column with those taps and repeats the first or last frame past the edges.
 */
#include "vorn-native-fbank/csrc/deltas.h"

#include <algorithm>
#include <stdexcept>

namespace vornfbank {

std::vector<std::vector<float>> DeltaScales(int32_t order, int32_t window) {
  std::vector<std::vector<float>> scales(order + 1);
  scales[0] = {1.0f};
  for (int32_t i = 1; i <= order; ++i) {
    const std::vector<float> &prev = scales[i - 1];
    std::vector<float> &cur = scales[i];
    // prev has odd length 2*prev_offset + 1, and each order widens the filter by 2 * window; with
    // window 2 the lengths are 1, 5 and 9.
    const int32_t prev_offset = static_cast<int32_t>(prev.size() - 1) / 2;
    const int32_t cur_offset = prev_offset + window;
    cur.assign(prev.size() + 2 * window, 0.0f);
    float normalizer = 0;
    for (int32_t j = -window; j <= window; ++j) {
      normalizer += static_cast<float>(j * j);
      for (int32_t k = -prev_offset; k <= prev_offset; ++k) {
        cur[j + k + cur_offset] += static_cast<float>(j) * prev[k + prev_offset];
      }
    }
    for (float &v : cur) v /= normalizer;
  }
  return scales;
}

void ComputeDeltas(const DeltaFeaturesOptions &opts, const FloatMatrix &input,
                   FloatMatrix *output) {
  if (input.rows() == 0 || input.cols() == 0) {
    throw std::invalid_argument("ComputeDeltas: empty input");
  }
  if (opts.order < 0 || opts.order >= 1000) {
    throw std::invalid_argument("ComputeDeltas: order must be in [0, 1000)");
  }
  if (opts.window <= 0 || opts.window >= 1000) {
    throw std::invalid_argument("ComputeDeltas: window must be in (0, 1000)");
  }
  const std::vector<std::vector<float>> scales = DeltaScales(opts.order, opts.window);
  const Eigen::Index num_frames = input.rows();
  const Eigen::Index dim = input.cols();
  output->resize(num_frames, dim * (opts.order + 1));
  output->leftCols(dim) = input;
  for (int32_t i = 1; i <= opts.order; ++i) {
    const std::vector<float> &s = scales[i];
    const int32_t h = static_cast<int32_t>(s.size() - 1) / 2;
    FloatMatrix block = FloatMatrix::Zero(num_frames, dim);
    for (int32_t k = -h; k <= h; ++k) {
      const float coeff = s[k + h];
      // Zero taps, such as the centre of a first-order filter, add nothing and are skipped.
      if (coeff == 0.0f) continue;
      for (Eigen::Index t = 0; t < num_frames; ++t) {
        // Past the edges the first or last frame is read; for example, t = 0 with k = -2 reads
        // frame 0.
        const Eigen::Index src = std::clamp<Eigen::Index>(t + k, 0, num_frames - 1);
        block.row(t) += coeff * input.row(src);
      }
    }
    // Order i fills columns i*dim through i*dim + dim - 1.
    output->middleCols(i * dim, dim) = block;
  }
}

}  // namespace vornfbank
