// The neural language model of the transducer LM rescoring: an ONNX network that takes
// token ids x int64 [B, L] and their counts x_lens int64 [B] and gives one negative
// log-likelihood per row, float [B].
#ifndef TRELVO_CSRC_OFFLINE_RNN_LM_H_
#define TRELVO_CSRC_OFFLINE_RNN_LM_H_

#include "csrc/model-session.h"
#include "csrc/offline-lm.h"

namespace trelvo {

class OfflineRnnLM : public OfflineLM {
 public:
  // Opens config.model with lm_num_threads and lm_provider; a network without two int64
  // inputs and a float output is one fatal log line. LODR as in OfflineLM.
  explicit OfflineRnnLM(const OfflineLMConfig &config);

  // An output that is not float with one value per row raises Ort::Exception, as do
  // errors of ONNX Runtime.
  Ort::Value Rescore(Ort::Value x, Ort::Value x_lens) override;

 private:
  ModelSession session_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_RNN_LM_H_
