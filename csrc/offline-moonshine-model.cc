#include "csrc/offline-moonshine-model.h"

#include <string>

#include "csrc/model-session.h"
#include "csrc/onnx-utils.h"

namespace trelvo {
namespace {

// Each network's lines are logged under its own set-up step.
constexpr char kInitPreprocessor[] = "InitPreprocessor";
constexpr char kInitEncoder[] = "InitEncoder";
constexpr char kInitUnCachedDecoder[] = "InitUnCachedDecoder";
constexpr char kInitCachedDecoder[] = "InitCachedDecoder";

constexpr auto kFloat = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;

// Output 0 of a run, checked where the declared shape may have left it open: the callers
// read its dimensions.
Ort::Value FirstOutput(std::vector<Ort::Value> *out, size_t min_rank, const char *what) {
  CheckTensor((*out)[0], kFloat, min_rank, what);
  return std::move((*out)[0]);
}

// The logits and the states (outputs 1 onwards) of a decoder run.
std::pair<Ort::Value, std::vector<Ort::Value>> SplitDecoderOutputs(std::vector<Ort::Value> out) {
  Ort::Value logits = std::move(out[0]);
  out.erase(out.begin());
  return {std::move(logits), std::move(out)};
}

}  // namespace

class OfflineMoonshineModel::Impl {
 public:
  explicit Impl(const OfflineModelConfig &config)
      : config_(config),
        preprocessor_(Open(config_.moonshine.preprocessor, kInitPreprocessor)),
        encoder_(Open(config_.moonshine.encoder, kInitEncoder)),
        uncached_decoder_(Open(config_.moonshine.uncached_decoder, kInitUnCachedDecoder)),
        cached_decoder_(Open(config_.moonshine.cached_decoder, kInitCachedDecoder)) {
    // The frame count is read from dimension 1 of the features and of the encoder output
    // [1, T, D]; the greedy search reads the logits.
    preprocessor_.CheckOutput(0, kFloat, 2);
    encoder_.CheckOutput(0, kFloat, 3);
    uncached_decoder_.CheckOutput(0, kFloat, 3);
    cached_decoder_.CheckOutput(0, kFloat, 3);
  }

  Ort::Value ForwardPreprocessor(Ort::Value samples) {
    std::vector<Ort::Value> inputs;
    inputs.push_back(std::move(samples));
    std::vector<Ort::Value> out = preprocessor_.Run(inputs);
    return FirstOutput(&out, 2, "The preprocessor's output");
  }

  Ort::Value ForwardEncoder(Ort::Value features, Ort::Value features_len) {
    std::vector<Ort::Value> inputs;
    inputs.reserve(2);
    inputs.push_back(std::move(features));
    inputs.push_back(std::move(features_len));
    std::vector<Ort::Value> out = encoder_.Run(inputs);
    return FirstOutput(&out, 2, "The encoder's output");
  }

  // The session takes tokens, encoder output, sequence length, then the states.
  std::pair<Ort::Value, std::vector<Ort::Value>> ForwardDecoder(ModelSession *decoder,
                                                                Ort::Value tokens,
                                                                Ort::Value seq_len,
                                                                Ort::Value encoder_out,
                                                                std::vector<Ort::Value> states) {
    std::vector<Ort::Value> inputs;
    inputs.reserve(3 + states.size());
    inputs.push_back(std::move(tokens));
    inputs.push_back(std::move(encoder_out));
    inputs.push_back(std::move(seq_len));
    for (Ort::Value &v : states) inputs.push_back(std::move(v));
    return SplitDecoderOutputs(decoder->Run(inputs));
  }

  ModelSession *UnCachedDecoder() { return &uncached_decoder_; }
  ModelSession *CachedDecoder() { return &cached_decoder_; }

 private:
  // Moonshine models carry no metadata this program reads, and debug prints nothing.
  ModelSession Open(const std::string &model, const char *step) const {
    return ModelSession(model, config_.num_threads, config_.provider, false, step);
  }

  OfflineModelConfig config_;
  ModelSession preprocessor_;
  ModelSession encoder_;
  ModelSession uncached_decoder_;
  ModelSession cached_decoder_;
};

OfflineMoonshineModel::OfflineMoonshineModel(const OfflineModelConfig &config)
    : impl_(std::make_unique<Impl>(config)) {}

OfflineMoonshineModel::~OfflineMoonshineModel() = default;

Ort::Value OfflineMoonshineModel::ForwardPreprocessor(Ort::Value samples) {
  return impl_->ForwardPreprocessor(std::move(samples));
}

Ort::Value OfflineMoonshineModel::ForwardEncoder(Ort::Value features, Ort::Value features_len) {
  return impl_->ForwardEncoder(std::move(features), std::move(features_len));
}

std::pair<Ort::Value, std::vector<Ort::Value>> OfflineMoonshineModel::ForwardUnCachedDecoder(
    Ort::Value tokens, Ort::Value seq_len, Ort::Value encoder_out) {
  return impl_->ForwardDecoder(impl_->UnCachedDecoder(), std::move(tokens), std::move(seq_len),
                               std::move(encoder_out), {});
}

std::pair<Ort::Value, std::vector<Ort::Value>> OfflineMoonshineModel::ForwardCachedDecoder(
    Ort::Value tokens, Ort::Value seq_len, Ort::Value encoder_out, std::vector<Ort::Value> states) {
  return impl_->ForwardDecoder(impl_->CachedDecoder(), std::move(tokens), std::move(seq_len),
                               std::move(encoder_out), std::move(states));
}

}  // namespace trelvo
