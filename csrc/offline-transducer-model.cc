/*
 * Wraps the three ONNX Runtime sessions of a stateless transducer. The constructor opens the
 * encoder, decoder and joiner. The Init steps then check each network's inputs and outputs, record
 * the integer types the encoder lengths and the decoder input take, and read vocab_size and
 * context_size from the decoder metadata. Any break of these rules is fatal at load. The Run
 * methods cast integer inputs to the recorded types, check the output shapes and throw
 * Ort::Exception on mismatches found at run time. BuildDecoderInput turns token lists into the
 * decoder's [N, context_size] input.
 */
#include "csrc/offline-transducer-model.h"

#include <algorithm>
#include <array>
#include <string>

#include "csrc/log.h"
#include "csrc/onnx-utils.h"

namespace trelvo {
namespace {

// Step names passed to the fatal logs, so each message names the step that failed, such as
// "InitDecoder:".
constexpr char kInitEncoder[] = "InitEncoder";
constexpr char kInitDecoder[] = "InitDecoder";
constexpr char kInitJoiner[] = "InitJoiner";
// The most tokens of context a decoder may take: every search path and every decoder run
// holds that many (stateless transducers take two).
constexpr int32_t kMaxContextSize = 64;

// The session of one network; its Init step lists the metadata when debugging.
ModelSession OpenSession(const OfflineModelConfig &config, const std::string &file,
                         const char *step) {
  return ModelSession(file, config.num_threads, config.provider, false, step);
}

// With `debug`, one log line: `header`, the network's metadata and an empty line.
void LogMetaDataIfDebug(bool debug, const ModelSession &s, const char *header) {
  // The header and the trailing empty line each end with a newline.
  if (debug) s.LogMetaData(std::string(header) + "\n", "\n");
}

Ort::TypeInfo InputType(ModelSession *s, size_t i) { return s->Session().GetInputTypeInfo(i); }
Ort::TypeInfo OutputType(ModelSession *s, size_t i) { return s->Session().GetOutputTypeInfo(i); }

// Fatal unless the network has `inputs` inputs and at least `outputs` outputs.
void CheckArity(const ModelSession &s, const char *network, size_t inputs, size_t outputs,
                const char *step) {
  // The input count must match exactly, while extra outputs are allowed.
  if (s.InputNames().size() != inputs || s.OutputNames().size() < outputs) {
    TRELVO_FATAL_IN(step,
                    "The transducer %s has %d inputs and %d outputs; expected %d inputs and at "
                    "least %d outputs",
                    network, static_cast<int32_t>(s.InputNames().size()),
                    static_cast<int32_t>(s.OutputNames().size()), static_cast<int32_t>(inputs),
                    static_cast<int32_t>(outputs));
  }
}

// Fatal unless output `i` is declared float with `rank` axes (a rank the model leaves
// open is checked at run time).
void CheckFloatOutput(ModelSession *s, size_t i, size_t rank, const char *what, const char *step) {
  const Ort::TypeInfo type_info = OutputType(s, i);
  const auto info = type_info.GetTensorTypeAndShapeInfo();
  const size_t declared = info.GetDimensionsCount();
  if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT ||
      (declared != 0 && declared != rank)) {
    TRELVO_FATAL_IN(step, "%s should be float with %d axes. Given type %d with %d axes", what,
                    static_cast<int32_t>(rank), static_cast<int32_t>(info.GetElementType()),
                    static_cast<int32_t>(declared));
  }
}

// Throws unless `v` is a float tensor of `rank` axes whose first axis is `rows`.
std::vector<int64_t> CheckedFloatShape(const Ort::Value &v, size_t rank, int64_t rows,
                                       const char *what) {
  const auto info = v.GetTensorTypeAndShapeInfo();
  std::vector<int64_t> shape = info.GetShape();
  // Also fails when the first axis does not equal the batch size of the inputs, for example when
  // an encoder run on 2 utterances gives 3 rows.
  if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || shape.size() != rank ||
      shape[0] != rows) {
    throw Ort::Exception(std::string(what) + " is of element type " +
                             std::to_string(info.GetElementType()) + " and shape " +
                             ShapeString(shape) + "; expected float with " + std::to_string(rank) +
                             " axes and " + std::to_string(rows) + " rows",
                         ORT_INVALID_GRAPH);
  }
  return shape;
}

template <typename From, typename To>
Ort::Value ConvertInts(const Ort::Value &tensor, OrtAllocator *allocator) {
  // From must be the tensor's actual element type. CastIntTensor picks it as the type that is not
  // the target. Narrowing keeps the low bits, so 2^32 + 7 becomes 7.
  const auto info = tensor.GetTensorTypeAndShapeInfo();
  const std::vector<int64_t> shape = info.GetShape();
  Ort::Value ans = Ort::Value::CreateTensor<To>(allocator, shape.data(), shape.size());
  const From *src = tensor.GetTensorData<From>();
  std::transform(src, src + info.GetElementCount(), ans.GetTensorMutableData<To>(),
                 [](From x) { return static_cast<To>(x); });
  return ans;
}

}  // namespace

OfflineTransducerModel::OfflineTransducerModel(const OfflineModelConfig &config)
    : config_(config),
      encoder_(OpenSession(config_, config_.transducer.encoder_filename, kInitEncoder)),
      decoder_(OpenSession(config_, config_.transducer.decoder_filename, kInitDecoder)),
      joiner_(OpenSession(config_, config_.transducer.joiner_filename, kInitJoiner)) {
  // InitJoiner compares the joiner's width with vocab_size_, which InitDecoder reads, so
  // InitDecoder must run first.
  InitEncoder();
  InitDecoder();
  InitJoiner();
}

void OfflineTransducerModel::InitEncoder() {
  CheckArity(encoder_, "encoder", 2, 2, kInitEncoder);
  // Recorded so that RunEncoder can cast the caller's lengths to the type this encoder takes.
  encoder_length_type_ = InputType(&encoder_, 1).GetTensorTypeAndShapeInfo().GetElementType();
  ValidateIntTensorType(encoder_length_type_, "offline transducer encoder input 1");
  ValidateIntTensorType(OutputType(&encoder_, 1).GetTensorTypeAndShapeInfo().GetElementType(),
                        "offline transducer encoder output 1");
  CheckFloatOutput(&encoder_, 0, 3, "offline transducer encoder output 0", kInitEncoder);
  LogMetaDataIfDebug(config_.debug, encoder_, "---encoder---");
}

void OfflineTransducerModel::InitDecoder() {
  CheckArity(decoder_, "decoder", 1, 1, kInitDecoder);
  decoder_input_type_ = InputType(&decoder_, 0).GetTensorTypeAndShapeInfo().GetElementType();
  ValidateIntTensorType(decoder_input_type_, "offline transducer decoder input 0");
  CheckFloatOutput(&decoder_, 0, 2, "offline transducer decoder output 0", kInitDecoder);
  LogMetaDataIfDebug(config_.debug, decoder_, "---decoder---");
  // ReadInt is fatal when the key is missing from the metadata.
  vocab_size_ = decoder_.ReadInt("vocab_size");
  context_size_ = decoder_.ReadInt("context_size");
  // The searches index the blank at 0 and feed the decoder the last context_size tokens.
  if (vocab_size_ < 1 || context_size_ < 1) {
    TRELVO_FATAL_IN(kInitDecoder,
                    "vocab_size and context_size in the decoder metadata must be at least 1. "
                    "Given vocab_size %d, context_size %d",
                    vocab_size_, context_size_);
  }
  CheckContextSize();
}

void OfflineTransducerModel::CheckContextSize() const {
  const std::vector<int64_t> shape = decoder_.InputShape(0);
  // A negative dimension is an open axis and is not checked here. For example, a fixed input [N,
  // 2] with context_size 3 is fatal.
  if (shape.size() == 2 && shape[1] >= 0 && shape[1] != context_size_) {
    TRELVO_FATAL_IN(kInitDecoder,
                    "context_size in the decoder metadata is %d but the decoder's input 0 takes "
                    "%d tokens",
                    context_size_, static_cast<int32_t>(shape[1]));
  }
  // Bounds the context held by every search path and every decoder run.
  if (context_size_ > kMaxContextSize) {
    TRELVO_FATAL_IN(kInitDecoder,
                    "context_size in the decoder metadata must be at most %d. Given %d",
                    kMaxContextSize, context_size_);
  }
}

void OfflineTransducerModel::InitJoiner() {
  CheckArity(joiner_, "joiner", 2, 1, kInitJoiner);
  LogMetaDataIfDebug(config_.debug, joiner_, "---joiner---");
  CheckFloatOutput(&joiner_, 0, 2, "offline transducer joiner output 0", kInitJoiner);
  const std::vector<int64_t> shape = joiner_.OutputShape(0);
  // An open width is checked on every run by RunJoiner instead.
  if (shape.size() == 2 && shape[1] >= 0 && shape[1] != vocab_size_) {
    TRELVO_FATAL_IN(kInitJoiner,
                    "The joiner gives %d scores per frame but vocab_size in the decoder metadata "
                    "is %d",
                    static_cast<int32_t>(shape[1]), vocab_size_);
  }
}

std::pair<Ort::Value, Ort::Value> OfflineTransducerModel::RunEncoder(Ort::Value features,
                                                                     Ort::Value features_length) {
  const int64_t n = features.GetTensorTypeAndShapeInfo().GetShape()[0];
  std::vector<Ort::Value> inputs;
  inputs.push_back(std::move(features));
  // For example, int64 lengths are narrowed for an encoder that takes int32.
  inputs.push_back(CastIntTensor(std::move(features_length), encoder_length_type_, Allocator()));
  std::vector<Ort::Value> out = encoder_.Run(inputs);

  // Output 0 is checked to be [n, T', C] before its T' is used to clamp the lengths below.
  const std::vector<int64_t> shape =
      CheckedFloatShape(out[0], 3, n, "The transducer encoder output 0");
  const auto type = out[1].GetTensorTypeAndShapeInfo().GetElementType();
  if ((type != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32 &&
       type != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) ||
      out[1].GetTensorTypeAndShapeInfo().GetElementCount() != static_cast<size_t>(n)) {
    throw Ort::Exception(
        "The transducer encoder output 1 is not one int32 or int64 frame count "
        "per utterance",
        ORT_INVALID_GRAPH);
  }
  Ort::Value lengths =
      CastIntTensor(std::move(out[1]), ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, Allocator());
  int64_t *p = lengths.GetTensorMutableData<int64_t>();
  // A reported length above T' is lowered to T'. For example, 10 with T' = 3 gives 3, so the
  // searches never read past the encoder output.
  std::transform(p, p + n, p, [&shape](int64_t len) { return std::min(len, shape[1]); });
  return {std::move(out[0]), std::move(lengths)};
}

Ort::Value OfflineTransducerModel::RunDecoder(Ort::Value decoder_input) {
  const int64_t n = decoder_input.GetTensorTypeAndShapeInfo().GetShape()[0];
  std::vector<Ort::Value> inputs;
  inputs.push_back(CastIntTensor(std::move(decoder_input), decoder_input_type_, Allocator()));
  std::vector<Ort::Value> out = decoder_.Run(inputs);
  CheckedFloatShape(out[0], 2, n, "The transducer decoder output 0");
  return std::move(out[0]);
}

Ort::Value OfflineTransducerModel::RunJoiner(Ort::Value encoder_out, Ort::Value decoder_out) {
  const int64_t m = encoder_out.GetTensorTypeAndShapeInfo().GetShape()[0];
  std::vector<Ort::Value> inputs;
  inputs.push_back(std::move(encoder_out));
  inputs.push_back(std::move(decoder_out));
  std::vector<Ort::Value> out = joiner_.Run(inputs);
  const std::vector<int64_t> shape =
      CheckedFloatShape(out[0], 2, m, "The transducer joiner output 0");
  // Catches joiners whose width was left open at load.
  if (shape[1] != vocab_size_) {
    throw Ort::Exception("The transducer joiner gives " + std::to_string(shape[1]) +
                             " scores per frame; vocab_size is " + std::to_string(vocab_size_),
                         ORT_INVALID_GRAPH);
  }
  return std::move(out[0]);
}

Ort::Value OfflineTransducerModel::BuildDecoderInput(
    const std::vector<const std::vector<int64_t> *> &token_lists) const {
  // Each list must hold at least context_size tokens, and only its last context_size tokens are
  // copied. For example, {-1, 0, 25, 7} with context_size 2 gives the row {25, 7}.
  const std::array<int64_t, 2> shape = {static_cast<int64_t>(token_lists.size()), context_size_};
  Ort::Value ans = Ort::Value::CreateTensor<int64_t>(Allocator(), shape.data(), shape.size());
  int64_t *dst = ans.GetTensorMutableData<int64_t>();
  for (const std::vector<int64_t> *tokens : token_lists) {
    dst = std::copy(tokens->end() - context_size_, tokens->end(), dst);
  }
  return ans;
}

Ort::Value CastIntTensor(Ort::Value tensor, ONNXTensorElementDataType target,
                         OrtAllocator *allocator) {
  const auto source = tensor.GetTensorTypeAndShapeInfo().GetElementType();
  // A matching type returns the same tensor, moved rather than copied.
  if (source == target) return tensor;
  if (source != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32 &&
      source != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
    TRELVO_FATAL("Expected int32 or int64 source tensor. Given %d", static_cast<int32_t>(source));
  }
  // Here the source differs from the target and is int32 or int64, so an int32 target means an
  // int64 source, and the reverse.
  if (target == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32) {
    return ConvertInts<int64_t, int32_t>(tensor, allocator);
  }
  if (target == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
    return ConvertInts<int32_t, int64_t>(tensor, allocator);
  }
  TRELVO_FATAL("Expected int32 or int64 target tensor. Given %d", static_cast<int32_t>(target));
}

void ValidateIntTensorType(ONNXTensorElementDataType type, const char *what) {
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32 && type != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
    TRELVO_FATAL("%s should be int32 or int64. Given %d", what, static_cast<int32_t>(type));
  }
}

}  // namespace trelvo
