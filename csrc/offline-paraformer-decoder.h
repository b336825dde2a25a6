// The decoder side of Paraformer recognition: turns the network's per-position scores (and
// its peak signal, when the model gives one) into token ids and token start times for each
// utterance of a batch. Implemented by OfflineParaformerGreedySearchDecoder.
#ifndef TRELVO_CSRC_OFFLINE_PARAFORMER_DECODER_H_
#define TRELVO_CSRC_OFFLINE_PARAFORMER_DECODER_H_

#include <cstdint>
#include <vector>

#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

struct OfflineParaformerDecoderResult {
  // Token ids in output order, the end-of-sentence token excluded.
  std::vector<int64_t> tokens;
  // Start time of each token in seconds; either empty or exactly as long as `tokens`.
  std::vector<float> timestamps;
};

class OfflineParaformerDecoder {
 public:
  virtual ~OfflineParaformerDecoder() = default;

  // scores: float [N, T, V]; token_num: the network's token counts [N]; peaks: the peak
  // signal [N, P], or an empty value for a model without timestamps. Returns N results in
  // batch order.
  virtual std::vector<OfflineParaformerDecoderResult> Decode(Ort::Value scores,
                                                             Ort::Value token_num,
                                                             Ort::Value peaks) = 0;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_PARAFORMER_DECODER_H_
