/*
 * Loads a Canary model as two ModelSessions behind a pimpl, then checks both networks before any
 * use. The encoder is opened and checked first. Its metadata yields the model type, vocabulary
 * size, subsampling factor, feature dimension, layer count and hidden size, and these values set
 * the input and output counts the decoder must then have. Any mismatch ends the process through
 * TRELVO_FATAL_IN. At run time the outer ForwardDecoder flattens the token, states and encoder
 * outputs into the input order that was checked, and Impl splits the scores off the returned
 * states.
 */
#include "csrc/offline-canary-model.h"

#include <array>
#include <cinttypes>
#include <vector>

#include "csrc/log.h"
#include "csrc/model-session.h"

namespace trelvo {
namespace {

// These tags label the sessions and prefix the fatal messages, which is where the ":InitEncoder:"
// text in the messages comes from.
constexpr char kInitEncoder[] = "InitEncoder";
constexpr char kInitDecoder[] = "InitDecoder";
constexpr char kModelType[] = "EncDecMultiTaskModel";
// The decoder consumes encoder outputs 0 and 2.
constexpr int32_t kMinEncoderOutputs = 3;
// Bounds of metadata values that no real model exceeds: the subsampling factor sets the
// step limit of the decoding loop, the feature dimension the size of every feature frame.
constexpr int32_t kMaxSubsamplingFactor = 64;
constexpr int32_t kMinFeatDim = 3;  // the least the mel filter bank takes
constexpr int32_t kMaxFeatDim = 1024;

}  // namespace

// meta_ starts from the struct defaults. InitEncoder overwrites them, and any key read with a
// fallback keeps its default.
class OfflineCanaryModel::Impl {
 public:
  // The order matters: InitDecoder checks counts against num_decoder_layers, which only
  // InitEncoder sets. The config is copied so the model paths outlive the caller's config.
  explicit Impl(const OfflineModelConfig &config) : config_(config) {
    const OfflineCanaryModelConfig &c = config_.canary;
    // The metadata is printed by InitEncoder under its own heading.
    encoder_ = std::make_unique<ModelSession>(c.encoder, config_.num_threads, config_.provider,
                                              false, kInitEncoder);
    InitEncoder();
    decoder_ = std::make_unique<ModelSession>(c.decoder, config_.num_threads, config_.provider,
                                              false, kInitDecoder);
    InitDecoder();
  }

  std::vector<Ort::Value> ForwardEncoder(Ort::Value features, Ort::Value features_length) {
    std::vector<Ort::Value> inputs;
    inputs.reserve(2);
    inputs.push_back(std::move(features));
    inputs.push_back(std::move(features_length));
    // Inputs go in the order features, then length. Every output is returned, including any beyond
    // the three required.
    return encoder_->Run(inputs);
  }

  std::pair<Ort::Value, std::vector<Ort::Value>> ForwardDecoder(std::vector<Ort::Value> inputs) {
    std::vector<Ort::Value> out = decoder_->Run(inputs);
    // Output 0 is the scores. After the erase, index i of the rest holds layer i's next state.
    Ort::Value scores = std::move(out[0]);
    out.erase(out.begin());
    return {std::move(scores), std::move(out)};
  }

  std::vector<Ort::Value> GetInitialDecoderStates() const {
    // The time axis has length 0, so the first decoder call sees no history.
    const std::array<int64_t, 3> shape = {1, 0, meta_.decoder_hidden_size};
    std::vector<Ort::Value> states;
    states.reserve(meta_.num_decoder_layers);
    for (int32_t i = 0; i < meta_.num_decoder_layers; ++i) {
      // Memory comes from the decoder session's allocator. With zero layers the result is empty.
      states.push_back(
          Ort::Value::CreateTensor<float>(decoder_->Allocator(), shape.data(), shape.size()));
    }
    return states;
  }

  // Non-const so the recognizer can fill lang2id after construction.
  OfflineCanaryModelMetaData &MetaData() { return meta_; }

 private:
  void InitEncoder() {
    if (!encoder_) {
      TRELVO_FATAL_IN(kInitEncoder,
                      "Please pass model data or initialize the encoder session outside of this "
                      "function");
    }
    // This logs before any check, so the metadata of a refused model is still shown.
    if (config_.debug) encoder_->LogMetaData("---encoder---\n");
    const std::string model_type = encoder_->ReadString("model_type");
    // An exact comparison: a trailing blank or a lowercase type is refused.
    if (model_type != kModelType) {
      TRELVO_FATAL_IN(kInitEncoder, "Expected model type '%s'. Given: '%s'", kModelType,
                      model_type.c_str());
    }
    meta_.vocab_size = encoder_->ReadInt("vocab_size");
    // Keys read with no second argument have no fallback. normalize_type falls back to empty.
    meta_.normalize_type = encoder_->ReadString("normalize_type", "");
    meta_.subsampling_factor = encoder_->ReadInt("subsampling_factor");
    CheckRange("subsampling_factor", meta_.subsampling_factor, 1, kMaxSubsamplingFactor);
    meta_.feat_dim = encoder_->ReadInt("feat_dim");
    CheckFeatDim();
    // When a key is absent, the fallback is the current value: 6 layers and a hidden size of 1024.
    meta_.num_decoder_layers = encoder_->ReadInt("num_decoder_layers", meta_.num_decoder_layers);
    meta_.decoder_hidden_size = encoder_->ReadInt("decoder_hidden_size", meta_.decoder_hidden_size);

    const auto num_outputs = static_cast<int32_t>(encoder_->OutputNames().size());
    // Only a minimum is enforced, because the decoder reads outputs 0 and 2.
    if (num_outputs < kMinEncoderOutputs) {
      TRELVO_FATAL_IN(kInitEncoder, "Expect %d encoder outputs. Given: %d", kMinEncoderOutputs,
                      num_outputs);
    }
  }

  // Fatal unless `min` <= `value` <= `max`.
  static void CheckRange(const char *key, int32_t value, int32_t min, int32_t max) {
    // Both bounds are inclusive. A subsampling factor of 64 passes and 65 is fatal.
    if (value < min || value > max) {
      TRELVO_FATAL_IN(kInitEncoder, "Invalid value %d for '%s': expected %d to %d", value, key, min,
                      max);
    }
  }

  // The feature dimension must be one the front end can compute and, when the encoder
  // declares the width of its features input [1, T, C], that width.
  void CheckFeatDim() const {
    CheckRange("feat_dim", meta_.feat_dim, kMinFeatDim, kMaxFeatDim);
    if (encoder_->InputNames().empty()) return;  // refused when run
    const std::vector<int64_t> shape = encoder_->InputShape(0);
    // A width of 0 or less is not a fixed width, so it is not compared. An encoder fixed at 128
    // features with feat_dim 80 is fatal.
    if (shape.size() == 3 && shape[2] > 0 && shape[2] != meta_.feat_dim) {
      TRELVO_FATAL_IN(kInitEncoder,
                      "Invalid value %d for 'feat_dim': the encoder '%s' takes %" PRId64
                      " features per frame",
                      meta_.feat_dim, config_.canary.encoder.c_str(), shape[2]);
    }
  }

  // The decoder takes the token, one state per layer and two encoder outputs, and gives
  // the scores and one state per layer.
  void InitDecoder() {
    if (!decoder_) {
      TRELVO_FATAL_IN(kInitDecoder,
                      "Please pass model data or initialize the decoder session outside of this "
                      "function");
    }
    // Widened to int64 before adding. For example, 2 layers need 5 inputs and 3 outputs.
    const int64_t layers = meta_.num_decoder_layers;
    CheckDecoderCount("inputs", layers + 3, decoder_->InputNames().size());
    CheckDecoderCount("outputs", layers + 1, decoder_->OutputNames().size());
    // Only the scores output has its element type checked. The states are not checked.
    const ONNXTensorElementDataType type = decoder_->OutputElementType(0);
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
      TRELVO_FATAL_IN(kInitDecoder,
                      "Expect element type 1 (float32) for decoder output 0. Given: %d",
                      static_cast<int32_t>(type));
    }
  }

  // Fatal unless the decoder has `expected` inputs or outputs (`what`).
  void CheckDecoderCount(const char *what, int64_t expected, size_t given) const {
    // The size_t count is cast to int64 so it compares against an expected value built from a
    // signed layer count.
    if (static_cast<int64_t>(given) != expected) {
      TRELVO_FATAL_IN(kInitDecoder,
                      "Expect %" PRId64 " decoder %s for %d decoder layers. Given: %zu", expected,
                      what, meta_.num_decoder_layers, given);
    }
  }

  // Filled by InitEncoder and returned by reference through GetModelMetadata.
  OfflineCanaryModelMetaData meta_;
  OfflineModelConfig config_;
  std::unique_ptr<ModelSession> encoder_;
  std::unique_ptr<ModelSession> decoder_;
};

// The constructor does not return for a model that does not fit.
OfflineCanaryModel::OfflineCanaryModel(const OfflineModelConfig &config)
    : impl_(std::make_unique<Impl>(config)) {}

OfflineCanaryModel::~OfflineCanaryModel() = default;

std::vector<Ort::Value> OfflineCanaryModel::ForwardEncoder(Ort::Value features,
                                                           Ort::Value features_length) {
  return impl_->ForwardEncoder(std::move(features), std::move(features_length));
}

std::pair<Ort::Value, std::vector<Ort::Value>> OfflineCanaryModel::ForwardDecoder(
    Ort::Value tokens, std::vector<Ort::Value> states, Ort::Value encoder_out_0,
    Ort::Value encoder_out_2) {
  // This order (token, one state per layer, encoder output 0, encoder output 2) is the layers + 3
  // inputs that InitDecoder counted. The states are moved into the input list, so the caller's
  // tensors are used up by the run.
  std::vector<Ort::Value> inputs;
  inputs.reserve(states.size() + 3);
  inputs.push_back(std::move(tokens));
  for (Ort::Value &state : states) inputs.push_back(std::move(state));
  inputs.push_back(std::move(encoder_out_0));
  inputs.push_back(std::move(encoder_out_2));
  return impl_->ForwardDecoder(std::move(inputs));
}

std::vector<Ort::Value> OfflineCanaryModel::GetInitialDecoderStates() const {
  return impl_->GetInitialDecoderStates();
}

// Returns a mutable reference into Impl's metadata, which lives as long as the model.
OfflineCanaryModelMetaData &OfflineCanaryModel::GetModelMetadata() { return impl_->MetaData(); }

const OfflineCanaryModelMetaData &OfflineCanaryModel::GetModelMetadata() const {
  return impl_->MetaData();
}

}  // namespace trelvo
