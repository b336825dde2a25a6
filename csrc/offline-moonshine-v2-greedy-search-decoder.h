// Greedy search of second-generation Moonshine models, batch size 1: the merged decoder
// on the start token and then on each emitted token, with the key/value cache carried
// from step to step, until the end token or 15 tokens per second of audio. Created by the
// Moonshine v2 recognizer.
#ifndef TRELVO_CSRC_OFFLINE_MOONSHINE_V2_GREEDY_SEARCH_DECODER_H_
#define TRELVO_CSRC_OFFLINE_MOONSHINE_V2_GREEDY_SEARCH_DECODER_H_

#include <vector>

#include "csrc/offline-moonshine-decoder.h"
#include "csrc/offline-moonshine-model-v2.h"

namespace trelvo {

class OfflineMoonshineV2GreedySearchDecoder : public OfflineMoonshineDecoder {
 public:
  // `model` is not owned and must outlive the decoder.
  explicit OfflineMoonshineV2GreedySearchDecoder(OfflineMoonshineModelV2 *model) : model_(model) {}

  std::vector<OfflineMoonshineDecoderResult> Decode(Ort::Value encoder_out) override;

 private:
  OfflineMoonshineModelV2 *model_;  // not owned
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_MOONSHINE_V2_GREEDY_SEARCH_DECODER_H_
