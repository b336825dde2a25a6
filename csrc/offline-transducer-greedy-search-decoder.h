// Greedy search over a stateless transducer: for every utterance of a batch and every
// encoder frame, the most probable token is emitted unless it is the blank (or "<unk>"),
// so at most one token per frame. Used by the transducer recognizer for
// "greedy_search".
#ifndef TRELVO_CSRC_OFFLINE_TRANSDUCER_GREEDY_SEARCH_DECODER_H_
#define TRELVO_CSRC_OFFLINE_TRANSDUCER_GREEDY_SEARCH_DECODER_H_

#include <cstdint>
#include <vector>

#include "csrc/offline-transducer-decoder.h"
#include "csrc/offline-transducer-model.h"

namespace trelvo {

class OfflineTransducerGreedySearchDecoder : public OfflineTransducerDecoder {
 public:
  // `model` must outlive the decoder. `unk_id` (-1: none) is treated like the blank; a
  // positive `blank_penalty` is subtracted from the blank's score before each choice.
  OfflineTransducerGreedySearchDecoder(OfflineTransducerModel *model, int32_t unk_id,
                                       float blank_penalty);

  // The streams are not read. Joiner and decoder run on all utterances still active at a
  // frame together; the decoder runs again only after a frame that emitted a token.
  std::vector<OfflineTransducerDecoderResult> Decode(Ort::Value encoder_out,
                                                     Ort::Value encoder_out_length,
                                                     OfflineStream **ss = nullptr,
                                                     int32_t n = 0) override;

 private:
  OfflineTransducerModel *model_;
  int32_t unk_id_;
  float blank_penalty_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_TRANSDUCER_GREEDY_SEARCH_DECODER_H_
