// Splits the streams of one decoding call into network runs of similar lengths, so that
// the padding of a run stays bounded: one long wave among short ones no longer makes every
// short one as long as it. Used by every recognizer that pads a batch of streams; each
// stream's result is the one it gets when decoded alone, and results stay in their streams,
// so the caller's order is untouched.
#ifndef TRELVO_CSRC_LENGTH_BATCHES_H_
#define TRELVO_CSRC_LENGTH_BATCHES_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "csrc/offline-stream.h"

namespace trelvo {

// Bounds on one padded network run of k streams whose longest has T frames.
struct LengthBatchLimits {
  // k x T stays at most this many times the run's real frames.
  double max_padding_ratio = 1.5;
  // k x T stays at most this (10 min of 10 ms frames), unless one stream alone is longer:
  // it bounds the memory of a run by that of the longest stream.
  int64_t max_frames = 60000;
};

// The runs for streams of lengths[i] frames: every index exactly once, each run in
// ascending index order. Streams are taken longest first; a run takes the next shorter
// stream while both bounds hold. Streams without frames form one run of their own (which
// needs no network), never a run with frames.
std::vector<std::vector<int32_t>> LengthBatches(const std::vector<int64_t> &lengths,
                                                const LengthBatchLimits &limits = {});

// Decodes n streams of similar lengths in one network run and stores their results.
using BatchDecoder = std::function<void(OfflineStream **ss, int32_t n)>;

// Calls `decode` once per run of LengthBatches over the streams' NumFrames.
void DecodeInLengthBatches(OfflineStream **ss, int32_t n, const BatchDecoder &decode,
                           const LengthBatchLimits &limits = {});

}  // namespace trelvo

#endif  // TRELVO_CSRC_LENGTH_BATCHES_H_
