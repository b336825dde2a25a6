// The decoder side of CTC recognition: turns a batch of per-frame log-probabilities
// into token ids (and, in a decoding graph, word ids) with the output frame of each
// token. Implemented by greedy search and by decoding-graph search.
#ifndef TRELVO_CSRC_OFFLINE_CTC_DECODER_H_
#define TRELVO_CSRC_OFFLINE_CTC_DECODER_H_

#include <cstdint>
#include <vector>

#include "onnxruntime_cxx_api.h"

namespace trelvo {

struct OfflineCtcDecoderResult {
  // Token ids in time order.
  std::vector<int64_t> tokens;
  // Word ids; left empty by greedy search, filled by the graph decoder.
  std::vector<int32_t> words;
  // For each entry of `tokens`, the index of the output frame at which it was emitted.
  std::vector<int32_t> timestamps;
};

class OfflineCtcDecoder {
 public:
  virtual ~OfflineCtcDecoder() = default;

  // log_probs: float tensor [N, T, V]; log_probs_length: int64 tensor [N], the number of
  // valid frames of each utterance (T at most). Returns N results in batch order.
  virtual std::vector<OfflineCtcDecoderResult> Decode(Ort::Value log_probs,
                                                      Ort::Value log_probs_length) = 0;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_CTC_DECODER_H_
