// The four networks of a first-generation Moonshine model, run one call at a time: a
// preprocessor from 16 kHz samples to features, an encoder, an uncached decoder for the
// first step that creates the decoder's states, and a cached decoder for every later step.
// Built by the Moonshine recognizer and driven by its greedy search.
#ifndef TRELVO_CSRC_OFFLINE_MOONSHINE_MODEL_H_
#define TRELVO_CSRC_OFFLINE_MOONSHINE_MODEL_H_

#include <memory>
#include <utility>
#include <vector>

#include "csrc/offline-model-config.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

class OfflineMoonshineModel {
 public:
  // Opens the four sessions of config.moonshine; a file ONNX Runtime cannot load raises
  // its exception, outputs of the wrong kind are fatal.
  explicit OfflineMoonshineModel(const OfflineModelConfig &config);
  ~OfflineMoonshineModel();

  OfflineMoonshineModel(const OfflineMoonshineModel &) = delete;
  OfflineMoonshineModel &operator=(const OfflineMoonshineModel &) = delete;

  // Every call moves its inputs into the run and returns output 0 (the decoders also the
  // remaining outputs, in declared order, as the states). Run errors raise Ort::Exception.

  // samples: float [1, N] -> features [1, T_f, ...].
  Ort::Value ForwardPreprocessor(Ort::Value samples);

  // features, features_len: int32 [1] holding T_f -> encoder output [1, T, ...].
  Ort::Value ForwardEncoder(Ort::Value features, Ort::Value features_len);

  // tokens: int32 [1, 1]; seq_len: int32 [1], the number of tokens fed so far, this one
  // included. Returns the logits [1, 1, V] and the decoder's states.
  std::pair<Ort::Value, std::vector<Ort::Value>> ForwardUnCachedDecoder(Ort::Value tokens,
                                                                        Ort::Value seq_len,
                                                                        Ort::Value encoder_out);
  // As above, from the states of the previous decoder call.
  std::pair<Ort::Value, std::vector<Ort::Value>> ForwardCachedDecoder(
      Ort::Value tokens, Ort::Value seq_len, Ort::Value encoder_out,
      std::vector<Ort::Value> states);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_MOONSHINE_MODEL_H_
