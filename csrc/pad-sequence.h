// Builds the padded feature batch of one decoding call: per-stream feature matrices
// [T_i, C] become one tensor [N, max T_i, C]. Used by every batched recognizer (CTC,
// transducer, Paraformer, SenseVoice), each with its own padding value.
#ifndef TRELVO_CSRC_PAD_SEQUENCE_H_
#define TRELVO_CSRC_PAD_SEQUENCE_H_

#include <vector>

#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

// Row i holds tensor i's T_i x C values followed by `padding_value` up to the longest
// T_i. The float tensors (at least one, all of the same C) are only read; the result is
// allocated with `allocator`.
Ort::Value PadSequence(OrtAllocator *allocator, const std::vector<const Ort::Value *> &tensors,
                       float padding_value);

}  // namespace trelvo

#endif  // TRELVO_CSRC_PAD_SEQUENCE_H_
