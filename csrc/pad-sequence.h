// Builds the padded feature batch of one decoding call: per-stream feature matrices
// [T_i, C] become one tensor [N, max T_i, C] (or [N, C, max T_i] for networks that read
// features channels first). Used by every batched recognizer (CTC, transducer,
// Paraformer, SenseVoice), each with its own padding value.
#ifndef TRELVO_CSRC_PAD_SEQUENCE_H_
#define TRELVO_CSRC_PAD_SEQUENCE_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

// Row i holds tensor i's T_i x C values followed by `padding_value` up to the longest
// T_i. The float tensors (at least one, all of the same C) are only read; the result is
// allocated with `allocator`.
Ort::Value PadSequence(OrtAllocator *allocator, const std::vector<const Ort::Value *> &tensors,
                       float padding_value);

// Writes the num_frames[i] x C row-major values of batch item i to `dst`.
using FrameWriter = std::function<void(int32_t i, float *dst)>;

// The same batch with the items written in place by `write` (no copy of them is kept):
// [N, max T_i, C], or [N, C, max T_i] when `channels_first`, N = num_frames.size() >= 1.
// Every value past an item's T_i frames is `padding_value`.
Ort::Value PadSequence(OrtAllocator *allocator, const std::vector<int64_t> &num_frames, int64_t dim,
                       float padding_value, bool channels_first, const FrameWriter &write);

}  // namespace trelvo

#endif  // TRELVO_CSRC_PAD_SEQUENCE_H_
