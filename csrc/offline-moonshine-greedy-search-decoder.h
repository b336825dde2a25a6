// Greedy search of first-generation Moonshine models, batch size 1: the uncached decoder
// on the start token, then the cached decoder on each emitted token, until the end token
// or 6 tokens per second of audio. Created by the Moonshine recognizer.
#ifndef TRELVO_CSRC_OFFLINE_MOONSHINE_GREEDY_SEARCH_DECODER_H_
#define TRELVO_CSRC_OFFLINE_MOONSHINE_GREEDY_SEARCH_DECODER_H_

#include <vector>

#include "csrc/offline-moonshine-decoder.h"
#include "csrc/offline-moonshine-model.h"

namespace trelvo {

class OfflineMoonshineGreedySearchDecoder : public OfflineMoonshineDecoder {
 public:
  // `model` is not owned and must outlive the decoder.
  explicit OfflineMoonshineGreedySearchDecoder(OfflineMoonshineModel *model) : model_(model) {}

  std::vector<OfflineMoonshineDecoderResult> Decode(Ort::Value encoder_out) override;

 private:
  OfflineMoonshineModel *model_;  // not owned
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_MOONSHINE_GREEDY_SEARCH_DECODER_H_
