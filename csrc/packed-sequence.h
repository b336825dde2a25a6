// The encoder output of a batch packed by utterance length, frame after frame, so that
// the transducer searches run the joiner on the utterances still active at each frame
// only. Built by PackPaddedSequence; read by the transducer decoders.
#ifndef TRELVO_CSRC_PACKED_SEQUENCE_H_
#define TRELVO_CSRC_PACKED_SEQUENCE_H_

#include <cstdint>
#include <vector>

#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

struct PackedSequence {
  // Utterance indexes of the batch ordered by decreasing length.
  std::vector<int32_t> sorted_indexes;
  // For each frame t, the number of utterances longer than t; non-increasing.
  std::vector<int32_t> batch_sizes;
  // Float [sum of lengths, E]: for t = 0, 1, ..., the rows of the first batch_sizes[t]
  // utterances of sorted_indexes, in that order, at frame t.
  Ort::Value data{nullptr};

  // Rows start ... start + size - 1 of `data` as a float tensor [size, E] over the same
  // memory (valid while this object lives).
  Ort::Value Get(int32_t start, int32_t size);
};

// Packs `value` float [N, T, E] with `length` int64 [N]. Lengths are the encoder's
// output: anything but N values in [0, T] raises Ort::Exception rather than being read
// past the encoder output. `data` is allocated with `allocator`.
PackedSequence PackPaddedSequence(OrtAllocator *allocator, const Ort::Value *value,
                                  const Ort::Value *length);

}  // namespace trelvo

#endif  // TRELVO_CSRC_PACKED_SEQUENCE_H_
