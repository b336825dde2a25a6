// Rescoring of the transducer modified beam search's final paths with a neural language
// model over their whole token sequences, optionally with LODR. OfflineLM does the
// batching and the LODR term; subclasses run the network (OfflineRnnLM).
#ifndef TRELVO_CSRC_OFFLINE_LM_H_
#define TRELVO_CSRC_OFFLINE_LM_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "csrc/hypothesis.h"
#include "csrc/lodr-fst.h"
#include "csrc/offline-lm-config.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

class OfflineLM {
 public:
  // Loads the LODR FST when config.lodr_fst is set; an FST that cannot be loaded is one
  // fatal log line.
  explicit OfflineLM(const OfflineLMConfig &config);
  virtual ~OfflineLM();

  OfflineLM(const OfflineLM &) = delete;
  OfflineLM &operator=(const OfflineLM &) = delete;

  // x: int64 [B, L] token ids, zero-padded; x_lens: int64 [B]. Returns float [B]: the
  // negative log-likelihood of each row.
  virtual Ort::Value Rescore(Ort::Value x, Ort::Value x_lens) = 0;

  // Scores every path of every set in one network run: lm_log_prob = -scale x its
  // negative log-likelihood of the path's tokens after the first `context_size` entries;
  // with LODR, log_prob gains scale x lodr_scale x the LODR log-probability.
  void ComputeLMScore(float scale, int32_t context_size, std::vector<Hypotheses> *hyps);

 private:
  std::unique_ptr<LodrFst> lodr_fst_;  // null without LODR
  const OfflineLMConfig config_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_LM_H_
