// The prediction network and the joiner of a NeMo transducer run for many search paths at
// once, as rows of one batch: the modified beam search hands it, step by step, every path
// of every utterance of a call that waits for the networks.
#ifndef TRELVO_CSRC_NEMO_PATH_NETWORKS_H_
#define TRELVO_CSRC_NEMO_PATH_NETWORKS_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "csrc/nemo-hypothesis.h"
#include "csrc/offline-transducer-nemo-model.h"

namespace trelvo {

class NeMoPathNetworks {
 public:
  // `model` outlives this object.
  explicit NeMoPathNetworks(const OfflineTransducerNeMoModel *model);

  // The prediction network's state before the first token of an utterance.
  NeMoDecoderStates InitStates() const;

  // The decoder step of `tokens`: the one a live path with these tokens holds (the
  // network's output depends on the tokens alone, whatever the path's frame or
  // utterance), else a new one that is not Ready.
  static std::shared_ptr<NeMoDecoderStep> StepFor(const NeMoTokens &tokens);

  // Fills the decoder step of each path of `paths` that is not Ready, each shared step
  // once: the prediction network on the path's last token (the blank before the first)
  // from its state, all in one run.
  void RunDecoder(const std::vector<NeMoHypothesis *> &paths);

  // The joiner's scores of `paths`, whose steps are Ready, in one run: one row of
  // JoinerWidth() values per path, for the `dim` encoder values at frames[j] and the
  // decoder output of path j.
  Ort::Value RunJoiner(const std::vector<NeMoHypothesis *> &paths,
                       const std::vector<const float *> &frames, int64_t dim);

 private:
  // Keeps the row shape of the first decoder output; a later output whose rows have
  // another shape raises Ort::Exception, as the joiner takes rows of one shape.
  void SetRowShape(const Ort::Value &out);

  const OfflineTransducerNeMoModel *model_;
  const int64_t layers_;  // one state tensor of one path: [layers_, 1, hidden_]
  const int64_t hidden_;
  const int32_t blank_;
  std::vector<int64_t> row_shape_;  // of one decoder output row; empty before the first run
  int64_t row_size_ = 0;            // values in one decoder output row
  // The inputs of the runs, kept from run to run so that their memory is not taken and
  // given back each time; the networks read them as tensors in CPU memory.
  Ort::MemoryInfo cpu_;
  std::vector<int32_t> targets_;
  std::vector<int32_t> lengths_;
  std::vector<float> states_;  // each state of the batch in turn
  std::vector<float> encoder_rows_;
  std::vector<float> decoder_rows_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_NEMO_PATH_NETWORKS_H_
