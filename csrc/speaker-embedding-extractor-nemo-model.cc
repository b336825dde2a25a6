/*
 * Loads a NeMo speaker embedding network behind a private Impl and validates it once at
 * construction. Metadata keys are read into meta_, "framework" must be "nemo", the session needs
 * at least two inputs and two outputs, and output 1 must be float. Compute then feeds features and
 * their length as the first two inputs and asks only for output 1, the embeddings. Allocator
 * exposes the session's allocator so callers can build input tensors.
 */
#include "csrc/speaker-embedding-extractor-nemo-model.h"

#include <array>
#include <utility>
#include <vector>

#include "csrc/model-session.h"
#include "csrc/text-utils.h"

namespace trelvo {

class SpeakerEmbeddingExtractorNeMoModel::Impl {
 public:
  explicit Impl(const SpeakerEmbeddingExtractorConfig &config)
      : config_(config), session_(config.model, config.num_threads, config.provider, config.debug) {
    // Keys read without a default are fatal when missing, so a WeSpeaker model given here stops at
    // feat_dim, the first key its metadata lacks, before the framework is checked.
    meta_.output_dim = session_.ReadInt("output_dim");
    meta_.feat_dim = session_.ReadInt("feat_dim");
    meta_.sample_rate = session_.ReadInt("sample_rate");
    meta_.window_size_ms = session_.ReadInt("window_size_ms");
    meta_.window_stride_ms = session_.ReadInt("window_stride_ms");
    meta_.language = session_.ReadString("language");
    meta_.feature_normalize_type = session_.ReadString("feature_normalize_type", "");
    // Only feature_normalize_type (empty) and window_type ("povey") have defaults.
    meta_.window_type = session_.ReadString("window_type", "povey");
    const std::string framework = session_.ReadString("framework");
    if (framework != "nemo") {
      TRELVO_FATAL_IN(kInitStep, "Expect a NeMo model, given: %s",
                      PrintableExcerpt(framework).c_str());
    }
    // A run feeds two inputs (features, length) and reads the second output (embeddings).
    const size_t num_inputs = session_.InputNames().size();
    // This check must come before CheckOutput(1, ...) and before Compute indexes OutputNames()[1],
    // which both need a second output; a model with 2 inputs and 1 output is refused here.
    const size_t num_outputs = session_.OutputNames().size();
    if (num_inputs < 2 || num_outputs < 2) {
      TRELVO_FATAL_IN(
          kInitStep,
          "A NeMo speaker embedding model needs 2 inputs (features, length) and 2 outputs "
          "(logits, embeddings); '%s' has %d inputs and %d outputs",
          config.model.c_str(), static_cast<int32_t>(num_inputs),
          static_cast<int32_t>(num_outputs));
    }
    session_.CheckOutput(1, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, 0);
  }

  const SpeakerEmbeddingExtractorNeMoModelMetaData &GetMetaData() const { return meta_; }

  // SpeakerEmbeddingExtractorNeMoImpl uses it to allocate the transposed feature tensor.
  OrtAllocator *Allocator() { return session_.Allocator(); }

  Ort::Value Compute(Ort::Value x, Ort::Value x_length) {
    std::array<Ort::Value, 2> inputs = {std::move(x), std::move(x_length)};
    // Both inputs are moved into the array for the run. Requesting only output 1 places the
    // embeddings at out[0], and output 0 is never returned.
    std::vector<Ort::Value> out =
        session_.RunFirstInputs(inputs.data(), inputs.size(), {session_.OutputNames()[1]});
    return std::move(out[0]);
  }

 private:
  SpeakerEmbeddingExtractorConfig config_;
  ModelSession session_;
  SpeakerEmbeddingExtractorNeMoModelMetaData meta_;
};

SpeakerEmbeddingExtractorNeMoModel::SpeakerEmbeddingExtractorNeMoModel(
    const SpeakerEmbeddingExtractorConfig &config)
    : impl_(std::make_unique<Impl>(config)) {}

SpeakerEmbeddingExtractorNeMoModel::~SpeakerEmbeddingExtractorNeMoModel() = default;

const SpeakerEmbeddingExtractorNeMoModelMetaData &SpeakerEmbeddingExtractorNeMoModel::GetMetaData()
    const {
  return impl_->GetMetaData();
}

OrtAllocator *SpeakerEmbeddingExtractorNeMoModel::Allocator() const { return impl_->Allocator(); }

Ort::Value SpeakerEmbeddingExtractorNeMoModel::Compute(Ort::Value x, Ort::Value x_length) const {
  return impl_->Compute(std::move(x), std::move(x_length));
}

}  // namespace trelvo
