#include "csrc/offline-transducer-nemo-model.h"

#include <algorithm>
#include <array>
#include <limits>
#include <sstream>
#include <string>
#include <utility>

#include "csrc/log.h"
#include "csrc/model-session.h"
#include "csrc/onnx-utils.h"

namespace trelvo {
namespace {

constexpr char kInitEncoder[] = "InitEncoder";
constexpr char kInitDecoder[] = "InitDecoder";
constexpr char kInitJoiner[] = "InitJoiner";

constexpr size_t kNumStates = OfflineTransducerNeMoModel::kNumDecoderStates;

// Threads of the prediction network's and the joiner's sessions.
constexpr int32_t kSearchNetworkThreads = 1;

// Bounds of the metadata's sizes, far above those of any trained model: larger values are
// lies that would overflow or make every search path carry gigabytes of state.
constexpr int32_t kMaxVocabSize = 1 << 24;
constexpr int32_t kMaxStateSize = 1 << 16;  // values of one state tensor of one path
constexpr int32_t kMaxFeatDim = 4096;

// `value` read from the metadata `key` of `s`; fatal when it exceeds `max`.
int32_t CheckAtMost(const ModelSession &s, const char *key, int32_t value, int32_t max) {
  if (value > max) {
    TRELVO_FATAL_IN(s.Step(), "Invalid value %d for '%s': at most %d is supported", value, key,
                    max);
  }
  return value;
}

// The required size `key` of the prediction network's state, from the metadata of `s`:
// fatal unless it is 1 to kMaxStateSize (a state without layers or width holds nothing).
int32_t ReadStateSize(const ModelSession &s, const char *key) {
  const int32_t value = s.ReadInt(key);
  if (value < 1) {
    TRELVO_FATAL_IN(s.Step(), "Invalid value %d for '%s': it must be at least 1", value, key);
  }
  return CheckAtMost(s, key, value, kMaxStateSize);
}

// The batch axis of an input or output of a network.
struct BatchAxis {
  bool input;  // else an output
  size_t index;
  size_t axis;
};

// The most rows `s` takes in one run: the smallest batch size that the declared shapes fix
// on `axes`, or no limit when each of them is dynamic or not declared. (Inputs and outputs
// that are not tensors are left to the runs, which refuse them.)
int64_t MaxRows(ModelSession *s, const std::vector<BatchAxis> &axes) {
  int64_t rows = std::numeric_limits<int64_t>::max();
  for (const BatchAxis &a : axes) {
    const size_t count = a.input ? s->InputNames().size() : s->OutputNames().size();
    if (a.index >= count) continue;
    const Ort::TypeInfo info =
        a.input ? s->Session().GetInputTypeInfo(a.index) : s->Session().GetOutputTypeInfo(a.index);
    if (info.GetONNXType() != ONNX_TYPE_TENSOR) continue;
    const std::vector<int64_t> shape = info.GetTensorTypeAndShapeInfo().GetShape();
    if (a.axis < shape.size() && shape[a.axis] > 0) rows = std::min(rows, shape[a.axis]);
  }
  return rows;
}

bool IsIntType(ONNXTensorElementDataType t) {
  return t == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32 || t == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
}

// Ends the process unless output `i` of `s` is declared with element type `type` (int64
// stands for either integer type) and, when both `rank` and the declared rank are not 0,
// rank `rank`.
void CheckDeclaredOutput(ModelSession *s, size_t i, ONNXTensorElementDataType type, size_t rank,
                         const char *network, const char *step) {
  // The shape information refers into the type information, which must outlive it.
  const Ort::TypeInfo type_info = s->Session().GetOutputTypeInfo(i);
  const Ort::ConstTensorTypeAndShapeInfo info = type_info.GetTensorTypeAndShapeInfo();
  const ONNXTensorElementDataType given = info.GetElementType();
  const bool type_ok =
      type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 ? IsIntType(given) : given == type;
  if (!type_ok) {
    TRELVO_FATAL_IN(step, "Unexpected element type %d of %s output %d", static_cast<int32_t>(given),
                    network, static_cast<int32_t>(i));
  }
  const size_t declared_rank = info.GetDimensionsCount();
  if (rank != 0 && declared_rank != 0 && declared_rank != rank) {
    TRELVO_FATAL_IN(step, "Expect %d-d for %s output %d. Given: %d", static_cast<int32_t>(rank),
                    network, static_cast<int32_t>(i), static_cast<int32_t>(declared_rank));
  }
}

// Raises Ort::Exception unless `v` is a tensor of `rank` axes whose element type passes
// `type_ok`; `what` names it in the message.
template <typename TypeCheck>
void CheckOutput(const Ort::Value &v, size_t rank, TypeCheck type_ok, const std::string &what) {
  const Ort::TensorTypeAndShapeInfo info = v.GetTensorTypeAndShapeInfo();
  if (!type_ok(info.GetElementType()) || info.GetDimensionsCount() != rank) {
    throw Ort::Exception(what + ": unexpected element type " +
                             std::to_string(static_cast<int32_t>(info.GetElementType())) +
                             " or rank " + std::to_string(info.GetDimensionsCount()),
                         ORT_INVALID_GRAPH);
  }
}

bool IsFloat(ONNXTensorElementDataType t) { return t == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT; }

// Raises Ort::Exception naming `file` unless `v` is a float tensor of shape `expected`.
void CheckFloatShape(const Ort::Value &v, const std::vector<int64_t> &expected,
                     const std::string &what, const std::string &file) {
  const Ort::TensorTypeAndShapeInfo info = v.GetTensorTypeAndShapeInfo();
  const std::vector<int64_t> shape = info.GetShape();
  if (!IsFloat(info.GetElementType()) || shape != expected) {
    throw Ort::Exception("The " + what + " of '" + file + "' is a tensor of element type " +
                             std::to_string(static_cast<int32_t>(info.GetElementType())) +
                             " and shape " + ShapeString(shape) + "; expected float " +
                             ShapeString(expected),
                         ORT_INVALID_GRAPH);
  }
}

}  // namespace

void FillTensor(Ort::Value *t, float value) {
  const size_t n = t->GetTensorTypeAndShapeInfo().GetElementCount();
  std::fill_n(t->GetTensorMutableData<float>(), n, value);
}

class OfflineTransducerNeMoModel::Impl {
 public:
  explicit Impl(const OfflineModelConfig &config) : config_(config) {
    const OfflineTransducerModelConfig &t = config_.transducer;
    // The metadata is printed by InitEncoder under its own heading.
    encoder_ = std::make_unique<ModelSession>(t.encoder_filename, config_.num_threads,
                                              config_.provider, false, kInitEncoder);
    InitEncoder();
    // The searches run the prediction network and the joiner on a few rows at a time,
    // thousands of times per utterance: work too small to share out, where idle threads
    // spinning between runs only take the cores from the others. One thread each.
    decoder_ = std::make_unique<ModelSession>(t.decoder_filename, kSearchNetworkThreads,
                                              config_.provider, false, kInitDecoder);
    InitDecoder();
    joiner_ = std::make_unique<ModelSession>(t.joiner_filename, kSearchNetworkThreads,
                                             config_.provider, false, kInitJoiner);
    InitJoiner();
  }

  std::vector<Ort::Value> RunEncoder(Ort::Value features, Ort::Value features_length) {
    const int64_t n = features.GetTensorTypeAndShapeInfo().GetShape()[0];
    std::vector<Ort::Value> inputs;
    inputs.reserve(2);
    inputs.push_back(std::move(features));
    inputs.push_back(std::move(features_length));
    std::vector<Ort::Value> out = encoder_->Run(inputs);

    CheckOutput(out[0], 3, IsFloat, "encoder output 0");
    CheckOutput(out[1], 1, IsIntType, "encoder output 1");
    if (out[0].GetTensorTypeAndShapeInfo().GetShape()[0] != n ||
        out[1].GetTensorTypeAndShapeInfo().GetElementCount() != static_cast<size_t>(n)) {
      throw Ort::Exception(
          "The encoder gives outputs of another batch size than " + std::to_string(n),
          ORT_INVALID_GRAPH);
    }
    return out;
  }

  std::pair<Ort::Value, std::vector<Ort::Value>> RunDecoder(Ort::Value targets,
                                                            Ort::Value target_lengths,
                                                            std::vector<Ort::Value> states) {
    std::vector<Ort::Value> inputs;
    inputs.reserve(2 + states.size());
    inputs.push_back(std::move(targets));
    inputs.push_back(std::move(target_lengths));
    for (Ort::Value &s : states) inputs.push_back(std::move(s));
    const int64_t batch = inputs[0].GetTensorTypeAndShapeInfo().GetShape()[0];
    std::vector<Ort::Value> out = decoder_->Run(inputs);

    // The searches read one output row and one state slice per target.
    const std::string &file = config_.transducer.decoder_filename;
    const Ort::TensorTypeAndShapeInfo info = out[0].GetTensorTypeAndShapeInfo();
    const std::vector<int64_t> shape = info.GetShape();
    if (!IsFloat(info.GetElementType()) || shape.empty() || shape[0] != batch) {
      throw Ort::Exception("The output of '" + file + "' has shape " + ShapeString(shape) +
                               "; expected float rows for " + std::to_string(batch) + " targets",
                           ORT_INVALID_GRAPH);
    }
    std::vector<Ort::Value> next;
    next.reserve(states.size());
    for (size_t i = 0; i < states.size(); ++i) {
      CheckFloatShape(out[2 + i], {pred_rnn_layers_, batch, pred_hidden_},
                      "state output " + std::to_string(2 + i), file);
      next.push_back(std::move(out[2 + i]));
    }
    return {std::move(out[0]), std::move(next)};
  }

  std::vector<Ort::Value> GetDecoderInitStates() const {
    const std::array<int64_t, 3> shape = {pred_rnn_layers_, 1, pred_hidden_};
    std::vector<Ort::Value> states;
    states.reserve(kNumStates);
    for (size_t i = 0; i < kNumStates; ++i) {
      states.push_back(Ort::Value::CreateTensor<float>(Allocator(), shape.data(), shape.size()));
      FillTensor(&states.back(), 0);
    }
    return states;
  }

  Ort::Value RunJoiner(Ort::Value encoder_frame, Ort::Value decoder_out) {
    const int64_t rows = encoder_frame.GetTensorTypeAndShapeInfo().GetShape()[0];
    std::vector<Ort::Value> inputs;
    inputs.reserve(2);
    inputs.push_back(std::move(encoder_frame));
    inputs.push_back(std::move(decoder_out));
    std::vector<Ort::Value> out = joiner_->Run(inputs);

    // The searches read JoinerWidth() scores for each row.
    const Ort::TensorTypeAndShapeInfo info = out[0].GetTensorTypeAndShapeInfo();
    const std::vector<int64_t> shape = info.GetShape();
    if (!IsFloat(info.GetElementType()) || shape.empty() || shape.back() != joiner_width_ ||
        info.GetElementCount() != static_cast<size_t>(rows * joiner_width_)) {
      throw Ort::Exception("The joiner '" + config_.transducer.joiner_filename + "' must give " +
                               std::to_string(joiner_width_) + " float scores for each of " +
                               std::to_string(rows) + " rows. Given: shape " + ShapeString(shape),
                           ORT_INVALID_GRAPH);
    }
    return std::move(out[0]);
  }

  int32_t VocabSize() const { return vocab_size_; }
  int32_t JoinerWidth() const { return joiner_width_; }
  int32_t SubsamplingFactor() const { return subsampling_factor_; }
  const std::string &FeatureNormalizationMethod() const { return normalize_type_; }
  bool IsGigaAM() const { return is_giga_am_ != 0; }
  bool IsTDT() const { return is_tdt_; }
  int32_t FeatureDim() const { return feat_dim_; }
  int32_t PredRnnLayers() const { return pred_rnn_layers_; }
  int32_t PredHidden() const { return pred_hidden_; }
  int64_t MaxDecoderRows() const { return max_decoder_rows_; }
  int64_t MaxJoinerRows() const { return max_joiner_rows_; }
  OrtAllocator *Allocator() const { return encoder_->Allocator(); }

 private:
  void InitEncoder() {
    if (config_.debug) {
      std::ostringstream os;
      os << "---encoder---\n";
      PrintModelMetadata(os, encoder_->MetaData());
      TRELVO_LOGE_IN(kInitEncoder, "%s", os.str().c_str());
    }
    const ModelSession &e = *encoder_;
    // The blank is the last id.
    vocab_size_ = CheckAtMost(e, "vocab_size", e.ReadInt("vocab_size"), kMaxVocabSize - 1) + 1;
    subsampling_factor_ = e.ReadInt("subsampling_factor");
    normalize_type_ = e.ReadString("normalize_type", "");
    if (normalize_type_ == "NA") normalize_type_.clear();
    pred_rnn_layers_ = ReadStateSize(e, "pred_rnn_layers");
    pred_hidden_ = ReadStateSize(e, "pred_hidden");
    if (int64_t{pred_rnn_layers_} * pred_hidden_ > kMaxStateSize) {
      TRELVO_FATAL_IN(kInitEncoder,
                      "Invalid values %d for 'pred_rnn_layers' and %d for 'pred_hidden': a "
                      "decoder state of at most %d values is supported",
                      pred_rnn_layers_, pred_hidden_, kMaxStateSize);
    }
    is_giga_am_ = e.ReadInt("is_giga_am", 0);
    const std::string url = e.ReadString("url", "");
    is_tdt_ = url.find("tdt") != std::string::npos;
    feat_dim_ = CheckAtMost(e, "feat_dim", e.ReadInt("feat_dim", -1), kMaxFeatDim);

    // The recognizer reads the frames and their counts.
    if (encoder_->OutputNames().size() < 2) {
      TRELVO_FATAL_IN(kInitEncoder, "Expect 2 encoder outputs. Given: %d",
                      static_cast<int32_t>(encoder_->OutputNames().size()));
    }
    CheckDeclaredOutput(encoder_.get(), 0, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, 3, "encoder",
                        kInitEncoder);
    CheckDeclaredOutput(encoder_.get(), 1, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, 1, "encoder",
                        kInitEncoder);
  }

  void InitDecoder() {
    // Targets, their lengths and the states in; the output, its lengths and the next
    // states out. The outputs only pass on to the joiner and the next decoder run.
    const size_t num_inputs = decoder_->InputNames().size();
    const size_t num_outputs = decoder_->OutputNames().size();
    if (num_inputs != 2 + kNumStates || num_outputs < 2 + kNumStates) {
      TRELVO_FATAL_IN(kInitDecoder,
                      "Expect a decoder of %d inputs and %d outputs. Given: %d inputs, %d outputs",
                      static_cast<int32_t>(2 + kNumStates), static_cast<int32_t>(2 + kNumStates),
                      static_cast<int32_t>(num_inputs), static_cast<int32_t>(num_outputs));
    }
    for (size_t i = 2; i < 2 + kNumStates; ++i) CheckStateInput(i);

    // Targets, lengths and their outputs are [N, ...]; the states [layers, N, hidden].
    std::vector<BatchAxis> axes;
    for (size_t i = 0; i < 2 + kNumStates; ++i) {
      const size_t axis = i < 2 ? 0 : 1;
      axes.push_back({true, i, axis});
      axes.push_back({false, i, axis});
    }
    max_decoder_rows_ = MaxRows(decoder_.get(), axes);
  }

  // Fatal unless decoder input `i`, a state, is declared [pred_rnn_layers, N, pred_hidden]
  // on the axes it fixes.
  void CheckStateInput(size_t i) const {
    const std::vector<int64_t> shape = decoder_->InputShape(i);
    const char *name = decoder_->InputNames()[i];
    if (shape.empty()) return;  // no shape declared
    if (shape.size() != 3) {
      TRELVO_FATAL_IN(kInitDecoder, "Expect 3-d for the decoder's state input '%s'. Given: %d-d",
                      name, static_cast<int32_t>(shape.size()));
    }
    CheckDeclaredSize("pred_rnn_layers", pred_rnn_layers_, shape[0], name);
    CheckDeclaredSize("pred_hidden", pred_hidden_, shape[2], name);
  }

  static void CheckDeclaredSize(const char *key, int32_t value, int64_t declared,
                                const char *input) {
    if (declared > 0 && declared != value) {
      TRELVO_FATAL_IN(kInitDecoder, "Invalid value %d for '%s': the decoder's input '%s' has %lld",
                      value, key, input, static_cast<long long>(declared));  // NOLINT
    }
  }

  void InitJoiner() {
    CheckDeclaredOutput(joiner_.get(), 0, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, 0, "joiner",
                        kInitJoiner);
    const std::vector<int64_t> shape = joiner_->OutputShape(0);
    const auto output_size = static_cast<int32_t>(shape.empty() ? -1 : shape.back());
    if (is_tdt_) {
      if (output_size == vocab_size_) TRELVO_FATAL_IN(kInitJoiner, "It is not a TDT model!");
      const int32_t num_durations = output_size - vocab_size_;
      if (num_durations < 1) {
        TRELVO_FATAL_IN(kInitJoiner,
                        "A TDT model needs at least 1 duration. Given: %d (vocab_size: %d, "
                        "output_size: %d)",
                        num_durations, vocab_size_, output_size);
      }
      if (config_.debug) {
        TRELVO_LOGE_IN(kInitJoiner, "TDT model. vocab_size: %d, num_durations: %d", vocab_size_,
                       num_durations);
      }
    } else if (output_size != vocab_size_) {
      TRELVO_FATAL_IN(kInitJoiner, "vocab_size: %d != output_size: %d", vocab_size_, output_size);
    }
    joiner_width_ = output_size;
    max_joiner_rows_ = MaxRows(joiner_.get(), {{true, 0, 0}, {true, 1, 0}, {false, 0, 0}});
  }

  OfflineModelConfig config_;
  std::unique_ptr<ModelSession> encoder_;
  std::unique_ptr<ModelSession> decoder_;
  std::unique_ptr<ModelSession> joiner_;

  int32_t vocab_size_ = 0;
  int32_t subsampling_factor_ = 8;
  std::string normalize_type_;
  int32_t pred_rnn_layers_ = -1;
  int32_t pred_hidden_ = -1;
  int32_t is_giga_am_ = 0;
  bool is_tdt_ = false;
  int32_t feat_dim_ = -1;
  int32_t joiner_width_ = 0;
  int64_t max_decoder_rows_ = 1;
  int64_t max_joiner_rows_ = 1;
};

OfflineTransducerNeMoModel::OfflineTransducerNeMoModel(const OfflineModelConfig &config)
    : impl_(std::make_unique<Impl>(config)) {}

OfflineTransducerNeMoModel::~OfflineTransducerNeMoModel() = default;

std::vector<Ort::Value> OfflineTransducerNeMoModel::RunEncoder(Ort::Value features,
                                                               Ort::Value features_length) const {
  return impl_->RunEncoder(std::move(features), std::move(features_length));
}

std::pair<Ort::Value, std::vector<Ort::Value>> OfflineTransducerNeMoModel::RunDecoder(
    Ort::Value targets, Ort::Value target_lengths, std::vector<Ort::Value> states) const {
  return impl_->RunDecoder(std::move(targets), std::move(target_lengths), std::move(states));
}

std::vector<Ort::Value> OfflineTransducerNeMoModel::GetDecoderInitStates() const {
  return impl_->GetDecoderInitStates();
}

Ort::Value OfflineTransducerNeMoModel::RunJoiner(Ort::Value encoder_frame,
                                                 Ort::Value decoder_out) const {
  return impl_->RunJoiner(std::move(encoder_frame), std::move(decoder_out));
}

int32_t OfflineTransducerNeMoModel::VocabSize() const { return impl_->VocabSize(); }
int32_t OfflineTransducerNeMoModel::JoinerWidth() const { return impl_->JoinerWidth(); }
int32_t OfflineTransducerNeMoModel::SubsamplingFactor() const { return impl_->SubsamplingFactor(); }
const std::string &OfflineTransducerNeMoModel::FeatureNormalizationMethod() const {
  return impl_->FeatureNormalizationMethod();
}
bool OfflineTransducerNeMoModel::IsGigaAM() const { return impl_->IsGigaAM(); }
bool OfflineTransducerNeMoModel::IsTDT() const { return impl_->IsTDT(); }
int32_t OfflineTransducerNeMoModel::FeatureDim() const { return impl_->FeatureDim(); }
int32_t OfflineTransducerNeMoModel::PredRnnLayers() const { return impl_->PredRnnLayers(); }
int32_t OfflineTransducerNeMoModel::PredHidden() const { return impl_->PredHidden(); }
int64_t OfflineTransducerNeMoModel::MaxDecoderRows() const { return impl_->MaxDecoderRows(); }
int64_t OfflineTransducerNeMoModel::MaxJoinerRows() const { return impl_->MaxJoinerRows(); }
OrtAllocator *OfflineTransducerNeMoModel::Allocator() const { return impl_->Allocator(); }

}  // namespace trelvo
