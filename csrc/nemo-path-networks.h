// The prediction network and the joiner of a NeMo transducer run for many search paths at
// once, as rows of one batch: the modified beam search hands it, step by step, every path
// of every utterance of a call that waits for the networks. A network whose declared
// shapes fix its batch size (networks exported for one path) gets the rows in runs of
// that size instead; each row's result is the same either way.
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
  // from its state, all in one run (in runs of as many rows as the network takes).
  void RunDecoder(const std::vector<NeMoHypothesis *> &paths);

  // The joiner's scores of `paths`, whose steps are Ready, in one run (in runs of as many
  // rows as the joiner takes): one row of JoinerWidth() values per path, for the `dim`
  // encoder values at frames[j] and the decoder output of path j. Valid, and free to
  // change, until the next call.
  float *RunJoiner(const std::vector<NeMoHypothesis *> &paths,
                   const std::vector<const float *> &frames, int64_t dim);

 private:
  // One run of the prediction network for the `n` paths at `rows`, whose steps differ.
  void RunDecoderRows(const NeMoHypothesis *const *rows, int64_t n);
  // One run of the joiner for the `n` paths at `paths` and their frames at `frames`.
  Ort::Value RunJoinerRows(NeMoHypothesis *const *paths, const float *const *frames, int64_t n,
                           int64_t dim);

  // Keeps the row shape of the first decoder output; a later output whose rows have
  // another shape raises Ort::Exception, as the joiner takes rows of one shape.
  void SetRowShape(const Ort::Value &out);

  const OfflineTransducerNeMoModel *model_;
  const int64_t layers_;  // one state tensor of one path: [layers_, 1, hidden_]
  const int64_t hidden_;
  const int32_t blank_;
  const int64_t max_decoder_rows_;  // rows the networks take in one run
  const int64_t max_joiner_rows_;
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
  Ort::Value scores_{nullptr};          // of the last joiner call made in one run
  std::vector<float> gathered_scores_;  // of the last joiner call made in several
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_NEMO_PATH_NETWORKS_H_
