// Indexes of the k largest scores, as the beam searches (transducer, NeMo transducer,
// Whisper's candidate lists) use it to keep their best candidates and diarization to
// keep the most active speakers of a frame.
#ifndef TRELVO_CSRC_TOPK_INDEX_H_
#define TRELVO_CSRC_TOPK_INDEX_H_

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace trelvo {

// The indexes of the k largest of the n values, ordered by decreasing value; k is
// clamped to [0, n]. A heap-based partial sort: the first k indexes form the initial
// heap and a later index displaces one only with a strictly larger value, so an earlier
// index wins a tie at the cut.
template <typename T>
std::vector<int32_t> TopkIndex(const T *values, int32_t n, int32_t k) {
  n = std::max(n, 0);
  k = std::clamp(k, 0, n);
  std::vector<int32_t> index(n);
  std::iota(index.begin(), index.end(), 0);
  std::partial_sort(index.begin(), index.begin() + k, index.end(),
                    [values](int32_t a, int32_t b) { return values[a] > values[b]; });
  index.resize(k);
  return index;
}

}  // namespace trelvo

#endif  // TRELVO_CSRC_TOPK_INDEX_H_
