// Modified beam search over a stateless transducer: per utterance a set of at most
// `max_active_paths` search paths advances one encoder frame at a time with at most one
// token per frame; paths that reach the same tokens merge, hotwords of the stream's graph
// add their bonuses, and at the end a neural language model (with LODR) can rescore the
// paths before the best one by length-normalised score is taken. Used by the transducer
// recognizer for "modified_beam_search".
#ifndef TRELVO_CSRC_OFFLINE_TRANSDUCER_MODIFIED_BEAM_SEARCH_DECODER_H_
#define TRELVO_CSRC_OFFLINE_TRANSDUCER_MODIFIED_BEAM_SEARCH_DECODER_H_

#include <cstdint>
#include <vector>

#include "csrc/context-graph.h"
#include "csrc/hypothesis.h"
#include "csrc/offline-lm.h"
#include "csrc/offline-transducer-decoder.h"
#include "csrc/offline-transducer-model.h"

namespace trelvo {

class OfflineTransducerModifiedBeamSearchDecoder : public OfflineTransducerDecoder {
 public:
  // `model` and `lm` (null: no rescoring) must outlive the decoder. `lm_scale` weighs the
  // language model; `unk_id` (-1: none) is treated like the blank; a positive
  // `blank_penalty` is subtracted from the blank's score.
  OfflineTransducerModifiedBeamSearchDecoder(OfflineTransducerModel *model, OfflineLM *lm,
                                             int32_t max_active_paths, float lm_scale,
                                             int32_t unk_id, float blank_penalty);

  // `ss` (or null) gives each utterance's hotword graph. All paths of all active
  // utterances share one decoder and one joiner run per frame. An utterance whose set of
  // paths became empty (max_active_paths below 1) gets an empty result.
  std::vector<OfflineTransducerDecoderResult> Decode(Ort::Value encoder_out,
                                                     Ort::Value encoder_out_length,
                                                     OfflineStream **ss = nullptr,
                                                     int32_t n = 0) override;

 private:
  // The paths of utterance b after one frame: the max_active_paths best continuations of
  // prev[r0 .. r1-1] by the scores `scores` (rows of vocab_size, previous scores added).
  Hypotheses Expand(const std::vector<Hypothesis> &prev, int32_t r0, int32_t r1,
                    const float *scores, int32_t frame, const ContextGraph *graph) const;

  OfflineTransducerModel *model_;
  OfflineLM *lm_;
  int32_t max_active_paths_;
  float lm_scale_;
  int32_t unk_id_;
  float blank_penalty_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_TRANSDUCER_MODIFIED_BEAM_SEARCH_DECODER_H_
