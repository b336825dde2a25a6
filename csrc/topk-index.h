// Indexes of the k largest scores, as the beam searches (transducer, NeMo transducer,
// Whisper's candidate lists) use it to keep their best candidates and diarization to
// keep the most active speakers of a frame.
#ifndef TRELVO_CSRC_TOPK_INDEX_H_
#define TRELVO_CSRC_TOPK_INDEX_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numeric>
#include <type_traits>
#include <vector>

namespace trelvo {

namespace topk_internal {

// Counts at which the selection below beats the heap of TopkIndex: long lists of which
// not too small a part is kept.
constexpr int32_t kMinCount = 128;
constexpr int32_t kMaxCountPerKept = 64;
// The leading bits of a value's order key that UniqueTopk counts values by.
constexpr int32_t kBinBits = 11;

// An unsigned key that orders floats as their values do; 0 and -0 share one.
inline uint32_t OrderKey(float x) {
  uint32_t u = 0;
  const float canonical = x == 0.0f ? 0.0f : x;
  std::memcpy(&u, &canonical, sizeof(u));
  return (u & 0x80000000u) != 0 ? ~u : (u | 0x80000000u);
}

// The indexes of the k largest of the n values (0 < k < n) by decreasing value, when that
// list is unique: no two of them equal, and the k-th larger than every other value. Else
// (or with a value that is not a number) empty. A radix selection: the values are counted
// by the leading bits of their order keys, and only those of the bins that hold the k
// largest are ordered.
inline std::vector<int32_t> UniqueTopk(const float *values, int32_t n, int32_t k) {
  std::vector<uint32_t> keys(n);
  std::vector<int32_t> count(size_t{1} << kBinBits, 0);
  bool nan = false;
  for (int32_t i = 0; i < n; ++i) {
    nan |= std::isnan(values[i]);
    keys[i] = OrderKey(values[i]);
    ++count[keys[i] >> (32 - kBinBits)];
  }
  if (nan) return {};
  // The bin of the k-th largest value; the bins above it hold fewer than k values.
  uint32_t bin = static_cast<uint32_t>(count.size()) - 1;
  for (int32_t above = 0; above + count[bin] < k; --bin) above += count[bin];

  // Key and index of each value of those bins, the key in the upper half, so that the
  // largest values come first with the earlier index first among equal values.
  std::vector<uint64_t> kept;
  for (int32_t i = 0; i < n; ++i) {
    if ((keys[i] >> (32 - kBinBits)) >= bin) {
      kept.push_back((uint64_t{keys[i]} << 32) | static_cast<uint32_t>(n - 1 - i));
    }
  }
  const auto kth = kept.begin() + (k - 1);
  std::nth_element(kept.begin(), kth, kept.end(), std::greater<uint64_t>());
  const uint32_t cut = static_cast<uint32_t>(*kth >> 32);
  if (std::any_of(kth + 1, kept.end(), [cut](uint64_t e) { return (e >> 32) == cut; })) {
    return {};  // a tie at the cut
  }
  std::sort(kept.begin(), kth + 1, std::greater<uint64_t>());
  std::vector<int32_t> index(k);
  for (int32_t i = 0; i < k; ++i) {
    if (i > 0 && (kept[i] >> 32) == (kept[i - 1] >> 32)) return {};  // a tie inside
    index[i] = n - 1 - static_cast<int32_t>(kept[i] & 0xffffffffu);
  }
  return index;
}

}  // namespace topk_internal

// The indexes of the k largest of the n values, ordered by decreasing value; k is
// clamped to [0, n]. A heap-based partial sort: the first k indexes form the initial
// heap and a later index displaces one only with a strictly larger value, so an earlier
// index wins a tie at the cut. (Long lists of floats whose result has no tie are selected
// by a faster way to the same result.)
template <typename T>
std::vector<int32_t> TopkIndex(const T *values, int32_t n, int32_t k) {
  n = std::max(n, 0);
  k = std::clamp(k, 0, n);
  if constexpr (std::is_same_v<T, float>) {
    if (k > 0 && k < n && n >= topk_internal::kMinCount &&
        n <= topk_internal::kMaxCountPerKept * k) {
      std::vector<int32_t> unique = topk_internal::UniqueTopk(values, n, k);
      if (!unique.empty()) return unique;
    }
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
