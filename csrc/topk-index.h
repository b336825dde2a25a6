// Indexes of the k largest scores, as the beam searches (transducer, NeMo transducer,
// Whisper's candidate lists) use it to keep their best candidates.
#ifndef TRELVO_CSRC_TOPK_INDEX_H_
#define TRELVO_CSRC_TOPK_INDEX_H_

#include <cstdint>
#include <vector>

namespace trelvo {

// The indexes of the k largest of the n values, ordered by decreasing value; k is
// clamped to [0, n]. A heap-based partial sort: the first k indexes form the initial
// heap and a later index displaces one only with a strictly larger value, so an earlier
// index wins a tie at the cut.
std::vector<int32_t> TopkIndex(const float *values, int32_t n, int32_t k);

}  // namespace trelvo

#endif  // TRELVO_CSRC_TOPK_INDEX_H_
