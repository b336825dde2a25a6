// The three networks of a NeMo transducer (encoder, recurrent prediction network, joiner),
// including the token-and-duration variant (TDT) whose joiner appends duration scores to
// the token scores. Reads the model's metadata for the NeMo transducer recognizer and runs
// the networks for its greedy and modified beam searches.
#ifndef TRELVO_CSRC_OFFLINE_TRANSDUCER_NEMO_MODEL_H_
#define TRELVO_CSRC_OFFLINE_TRANSDUCER_NEMO_MODEL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "csrc/offline-model-config.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

class OfflineTransducerNeMoModel {
 public:
  // Opens the encoder, decoder and joiner of config.transducer and checks them: required
  // metadata ("vocab_size", "subsampling_factor", "pred_rnn_layers", "pred_hidden"), sizes
  // in the metadata against their bounds and against the decoder's declared state shapes,
  // the outputs the searches read, and the joiner's width (vocab_size, or for TDT models
  // vocab_size plus at least one duration). A model that does not fit ends the process.
  explicit OfflineTransducerNeMoModel(const OfflineModelConfig &config);
  ~OfflineTransducerNeMoModel();

  OfflineTransducerNeMoModel(const OfflineTransducerNeMoModel &) = delete;
  OfflineTransducerNeMoModel &operator=(const OfflineTransducerNeMoModel &) = delete;

  // features: float [N, C, T] (channels first, as the encoder reads them); features_length:
  // int64 [N]. Returns every encoder output in order: frames float [N, E, T'] first, their
  // counts (int32 or int64 [N]) second. Outputs of another element type or rank raise
  // Ort::Exception.
  std::vector<Ort::Value> RunEncoder(Ort::Value features, Ort::Value features_length) const;

  // The prediction network's state tensors.
  static constexpr int32_t kNumDecoderStates = 2;

  // targets int32 [N, 1], target lengths int32 [N] and the states [pred_rnn_layers, N,
  // pred_hidden] (for N = 1 as GetDecoderInitStates shapes them), N at most
  // MaxDecoderRows(). Returns the decoder output (output 0, N rows) and the next states
  // (outputs 2, 3, shaped as the states). Outputs of other shapes raise Ort::Exception.
  // Inputs are released after the run: pass views of tensors that must live on.
  std::pair<Ort::Value, std::vector<Ort::Value>> RunDecoder(Ort::Value targets,
                                                            Ort::Value target_lengths,
                                                            std::vector<Ort::Value> states) const;

  // Two float tensors [pred_rnn_layers, 1, pred_hidden] of zeros: the prediction network's
  // state before the first token of an utterance.
  std::vector<Ort::Value> GetDecoderInitStates() const;

  // N encoder frames float [N, E, 1] and N decoder output rows, N at most MaxJoinerRows():
  // the joiner's first output, N rows of JoinerWidth() scores (vocab_size token scores,
  // then for TDT models the duration scores). Another width, number of rows or element
  // type raises Ort::Exception.
  Ort::Value RunJoiner(Ort::Value encoder_frame, Ort::Value decoder_out) const;

  // Tokens including the blank, which is the last id.
  int32_t VocabSize() const;
  // Number of scores per joiner run: VocabSize() plus the TDT durations.
  int32_t JoinerWidth() const;
  // Input frames (10 ms) per encoder frame.
  int32_t SubsamplingFactor() const;
  // Feature normalisation the encoder expects: "" or "per_feature".
  const std::string &FeatureNormalizationMethod() const;
  bool IsGigaAM() const;
  bool IsTDT() const;
  // Feature dimension from the metadata; -1 when the model does not say.
  int32_t FeatureDim() const;
  // The shape of each decoder state of one path: [PredRnnLayers(), 1, PredHidden()].
  int32_t PredRnnLayers() const;
  int32_t PredHidden() const;
  // The most rows (N) the prediction network and the joiner take in one run: the batch
  // size their declared inputs and outputs fix (1 for networks exported for one path),
  // else the largest int64_t.
  int64_t MaxDecoderRows() const;
  int64_t MaxJoinerRows() const;
  OrtAllocator *Allocator() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Sets every element of the float tensor `t` to `value`.
void FillTensor(Ort::Value *t, float value);

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_TRANSDUCER_NEMO_MODEL_H_
