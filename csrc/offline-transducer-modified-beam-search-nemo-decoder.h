// Modified beam search of the NeMo transducer recognizer, for plain and token-and-duration
// (TDT) models. Frame-asynchronous: every path waits in the bucket of the encoder frame it
// has reached; a token keeps a path on its frame (at most 10 per frame) unless a TDT
// duration moves it on. Supports a per-stream length reward, hotword boosting through the
// stream's hotword graph and an early cut of frames whose paths cannot enter the beam.
#ifndef TRELVO_CSRC_OFFLINE_TRANSDUCER_MODIFIED_BEAM_SEARCH_NEMO_DECODER_H_
#define TRELVO_CSRC_OFFLINE_TRANSDUCER_MODIFIED_BEAM_SEARCH_NEMO_DECODER_H_

#include <cstdint>
#include <vector>

#include "csrc/nemo-hypothesis.h"
#include "csrc/nemo-path-networks.h"
#include "csrc/offline-transducer-decoder.h"
#include "csrc/offline-transducer-nemo-model.h"

namespace trelvo {

class ContextGraph;

class OfflineTransducerModifiedBeamSearchNeMoDecoder : public OfflineTransducerDecoder {
 public:
  // `model` outlives the decoder. `max_active_paths`: paths kept per frame and candidates
  // per expansion; `unk_id`: a token never emitted (-1: none); `blank_penalty`: subtracted
  // from the blank's score when greater than 0; `hotwords_score`: how much higher tokens
  // that continue a hotword are ranked when candidates are chosen. A TDT model of fewer
  // than two durations is fatal.
  OfflineTransducerModifiedBeamSearchNeMoDecoder(const OfflineTransducerNeMoModel *model,
                                                 int32_t max_active_paths, int32_t unk_id,
                                                 float blank_penalty, bool is_tdt,
                                                 float hotwords_score);

  // encoder_out float [N, T, C]; encoder_out_length int32 or int64 [N] (see
  // NeMoEncoderLengths). Stream i of `ss` (when given) supplies utterance i's hotword
  // graph and its option "length_reward" (a reward per emitted token; not finite: logged,
  // 0 used). The utterances are searched side by side: the networks run once per step for
  // the waiting paths of all of them, as rows of one batch (or of several, for networks
  // that fix a smaller batch size). Joiner scores that are not finite are logged once per
  // utterance.
  std::vector<OfflineTransducerDecoderResult> Decode(Ort::Value encoder_out,
                                                     Ort::Value encoder_out_length,
                                                     OfflineStream **ss = nullptr,
                                                     int32_t n = 0) override;

 private:
  struct Utterance;
  class Search;

  // One step of the searches of `active`, which have paths waiting for the networks: the
  // networks run once for all of them (frames of `dim` values), each search expands its
  // paths and takes up its next ones. Returns the searches that still have paths waiting.
  std::vector<Search *> Step(const std::vector<Search *> &active, NeMoPathNetworks *networks,
                             int64_t dim) const;

  const OfflineTransducerNeMoModel *model_;
  int32_t max_active_paths_;
  int32_t unk_id_;
  float blank_penalty_;
  bool is_tdt_;
  float hotwords_score_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_TRANSDUCER_MODIFIED_BEAM_SEARCH_NEMO_DECODER_H_
