// The three networks of a stateless transducer: the encoder (features to encoder frames),
// the decoder (prediction network over the last `context_size` tokens, no recurrent
// state) and the joiner (one encoder frame and one decoder output to scores over the
// vocabulary). The transducer recognizer runs the encoder; the greedy and modified beam
// searches run the decoder and the joiner.
#ifndef TRELVO_CSRC_OFFLINE_TRANSDUCER_MODEL_H_
#define TRELVO_CSRC_OFFLINE_TRANSDUCER_MODEL_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "csrc/model-session.h"
#include "csrc/offline-model-config.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

class OfflineTransducerModel {
 public:
  // Opens the three networks of config.transducer and checks them: the encoder's length
  // input and output and the decoder's token input are int32 or int64; the outputs read
  // are float of the expected rank; the decoder metadata has "vocab_size" >= 1 and
  // "context_size" from 1 to 64, equal to the token count of the decoder's input where
  // that is declared; a joiner that declares its width must give vocab_size scores.
  // Every failure is one fatal log line.
  explicit OfflineTransducerModel(const OfflineModelConfig &config);

  // features: float [N, T, C]; features_length: int64 [N], converted to the encoder's
  // length type. Returns the encoder frames float [N, T', E] and their counts as int64
  // [N], each clamped to T' (an encoder that counts more frames than it gives must not
  // be read past its output). Outputs of another type, rank or batch size, and errors of
  // ONNX Runtime, raise Ort::Exception.
  std::pair<Ort::Value, Ort::Value> RunEncoder(Ort::Value features, Ort::Value features_length);

  // decoder_input: int64 [N, K], converted to the decoder's token type. Returns the
  // decoder output float [N, D].
  Ort::Value RunDecoder(Ort::Value decoder_input);

  // encoder_out: float [M, E]; decoder_out: float [M, D]. Returns the scores float [M, V].
  Ort::Value RunJoiner(Ort::Value encoder_out, Ort::Value decoder_out);

  // int64 [n, K]: row i holds the last K entries of *token_lists[i], each of which holds
  // at least K entries (the searches start every list with K entries).
  Ort::Value BuildDecoderInput(const std::vector<const std::vector<int64_t> *> &token_lists) const;

  int32_t VocabSize() const { return vocab_size_; }
  int32_t ContextSize() const { return context_size_; }
  OrtAllocator *Allocator() const { return encoder_.Allocator(); }

  // The runs of each network so far and the time spent inside them.
  const RunStats &EncoderStats() const { return encoder_.Stats(); }
  const RunStats &DecoderStats() const { return decoder_.Stats(); }
  const RunStats &JoinerStats() const { return joiner_.Stats(); }

 private:
  void InitEncoder();
  void InitDecoder();
  // Fatal when context_size differs from the token count the decoder's input declares,
  // or exceeds what the searches keep per path.
  void CheckContextSize() const;
  void InitJoiner();

  const OfflineModelConfig config_;
  ModelSession encoder_;
  ModelSession decoder_;
  ModelSession joiner_;
  ONNXTensorElementDataType encoder_length_type_ = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
  ONNXTensorElementDataType decoder_input_type_ = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
  int32_t vocab_size_ = 0;
  int32_t context_size_ = 0;
};

// `tensor` as an int32 or int64 tensor of the same shape: the tensor itself when it has
// that type already, else a converted copy allocated with `allocator` (int64 to int32
// keeps the low 32 bits). Other source or target types are fatal.
Ort::Value CastIntTensor(Ort::Value tensor, ONNXTensorElementDataType target,
                         OrtAllocator *allocator);

// Fatal unless `type` is int32 or int64: "<what> should be int32 or int64. Given <type>".
void ValidateIntTensorType(ONNXTensorElementDataType type, const char *what);

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_TRANSDUCER_MODEL_H_
