/*
 * Selects the indexes of the k largest values, largest first, by partially sorting a list of
 * indexes.
 */
#include "csrc/topk-index.h"

#include <algorithm>
#include <numeric>

namespace trelvo {

std::vector<int32_t> TopkIndex(const float *values, int32_t n, int32_t k) {
  n = std::max(n, 0);
  // For example, k=9 with n=4 returns all four indexes, and a negative k returns none.
  k = std::clamp(k, 0, n);
  std::vector<int32_t> index(n);
  std::iota(index.begin(), index.end(), 0);
  std::partial_sort(index.begin(), index.begin() + k, index.end(),
                    [values](int32_t a, int32_t b) { return values[a] > values[b]; });
  index.resize(k);
  return index;
}

}  // namespace trelvo
