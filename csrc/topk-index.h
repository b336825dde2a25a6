// Indexes of the k largest scores, as the beam searches (transducer, NeMo transducer,
// Whisper's candidate lists) use it to keep their best candidates and diarization to
// keep the most active speakers of a frame.
#ifndef TRELVO_CSRC_TOPK_INDEX_H_
#define TRELVO_CSRC_TOPK_INDEX_H_

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <vector>

namespace trelvo {

namespace topk_internal {

// Counts at which the selection below beats the heap of TopkIndex: long lists of which
// not too small a part is kept.
constexpr int32_t kMinCount = 128;
constexpr int32_t kMaxCountPerKept = 64;

// The indexes of the k largest of the n values (0 < k < n) by decreasing value, when that
// list is unique: no two of them equal, and the k-th larger than every other value. Else
// (or with a value that is not a number) empty.
template <typename T>
std::vector<int32_t> UniqueTopk(const T *values, int32_t n, int32_t k) {
  std::vector<T> copy(values, values + n);
  if (std::any_of(copy.begin(), copy.end(), [](T x) { return x != x; })) return {};
  std::nth_element(copy.begin(), copy.begin() + (k - 1), copy.end(), std::greater<T>());
  const T kth = copy[k - 1];
  std::vector<int32_t> index;
  index.reserve(k);
  for (int32_t i = 0; i < n; ++i) {
    if (values[i] >= kth) index.push_back(i);
  }
  if (static_cast<int32_t>(index.size()) != k) return {};  // a tie at the cut
  std::sort(index.begin(), index.end(),
            [values](int32_t a, int32_t b) { return values[a] > values[b]; });
  for (int32_t i = 1; i < k; ++i) {
    if (!(values[index[i - 1]] > values[index[i]])) return {};  // a tie inside
  }
  return index;
}

}  // namespace topk_internal

// The indexes of the k largest of the n values, ordered by decreasing value; k is
// clamped to [0, n]. A heap-based partial sort: the first k indexes form the initial
// heap and a later index displaces one only with a strictly larger value, so an earlier
// index wins a tie at the cut. (Long lists whose result has no tie are selected by a
// faster way to the same result.)
template <typename T>
std::vector<int32_t> TopkIndex(const T *values, int32_t n, int32_t k) {
  n = std::max(n, 0);
  k = std::clamp(k, 0, n);
  if (k > 0 && k < n && n >= topk_internal::kMinCount && n <= topk_internal::kMaxCountPerKept * k) {
    std::vector<int32_t> unique = topk_internal::UniqueTopk(values, n, k);
    if (!unique.empty()) return unique;
  }
  std::vector<int32_t> index(n);
  std::iota(index.begin(), index.end(), 0);
  std::partial_sort(index.begin(), index.begin() + k, index.end(),
                    [values](int32_t a, int32_t b) { return values[a] > values[b]; });
  index.resize(k);
  return index;
}

}  // namespace trelvo

#endif  // TRELVO_CSRC_TOPK_INDEX_H_
