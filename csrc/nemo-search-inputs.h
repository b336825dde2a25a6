// What the NeMo transducer searches (greedy and modified beam search) hand to the networks:
// the prediction network's input for one token, one encoder frame as the joiner reads it,
// and the frame count of every utterance of an encoder output.
#ifndef TRELVO_CSRC_NEMO_SEARCH_INPUTS_H_
#define TRELVO_CSRC_NEMO_SEARCH_INPUTS_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

// targets int32 [1, 1] holding `token` and target lengths int32 [1] holding 1, allocated
// with `allocator`.
std::pair<Ort::Value, Ort::Value> BuildNeMoDecoderInput(int32_t token, OrtAllocator *allocator);

// The `dim` floats at `frame` as a float tensor [1, dim, 1] in CPU memory, without a copy:
// valid while the memory lives.
Ort::Value EncoderFrame(const Ort::MemoryInfo &cpu, const float *frame, int64_t dim);

// The frame count of each of the N utterances of `encoder_out` float [N, T, C], read from
// `encoder_out_length` (int32 or int64 [N]; an int64 count keeps its low 32 bits) and
// clamped to [0, T], so that a count larger than the frames the encoder gave never reads
// past them. Another element type, or a count of values other than N, is fatal.
std::vector<int32_t> NeMoEncoderLengths(const Ort::Value &encoder_out,
                                        const Ort::Value &encoder_out_length);

}  // namespace trelvo

#endif  // TRELVO_CSRC_NEMO_SEARCH_INPUTS_H_
