/*
 * Wraps a WeSpeaker or 3D-Speaker embedding network behind a private Impl. Construction opens a
 * ModelSession from the config and reads the metadata keys into meta_. It stops the program unless
 * "framework" names one of those two families and output 0 is float. GetMetaData and Compute
 * forward to the Impl, and Compute runs the session on the one feature tensor and returns its
 * first output.
 */
#include "csrc/speaker-embedding-extractor-model.h"

#include <utility>
#include <vector>

#include "csrc/model-session.h"
#include "csrc/text-utils.h"

namespace trelvo {

class SpeakerEmbeddingExtractorModel::Impl {
 public:
  explicit Impl(const SpeakerEmbeddingExtractorConfig &config)
      : config_(config), session_(config.model, config.num_threads, config.provider, config.debug) {
    // ReadInt and ReadString called without a default are fatal when the key is absent or its
    // value invalid; only feature_normalize_type falls back, to the empty string.
    meta_.output_dim = session_.ReadInt("output_dim");
    meta_.sample_rate = session_.ReadInt("sample_rate");
    meta_.normalize_samples = session_.ReadInt("normalize_samples");
    meta_.language = session_.ReadString("language");
    meta_.feature_normalize_type = session_.ReadString("feature_normalize_type", "");
    const std::string framework = session_.ReadString("framework");
    // The family is checked only after every key above is read, so a model lacking one of those
    // keys fails on that key first.
    if (framework != "wespeaker" && framework != "3d-speaker") {
      TRELVO_FATAL_IN(kInitStep, "Expect a wespeaker or a 3d-speaker model, given: %s",
                      PrintableExcerpt(framework).c_str());
    }
    session_.CheckOutput(0, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, 0);
  }

  const SpeakerEmbeddingExtractorModelMetaData &GetMetaData() const { return meta_; }

  Ort::Value Compute(Ort::Value x) {
    // x is fed as the first input and every output is requested; only the first result is
    // returned.
    std::vector<Ort::Value> out = session_.RunFirstInputs(&x, 1, session_.OutputNames());
    return std::move(out[0]);
  }

 private:
  SpeakerEmbeddingExtractorConfig config_;
  ModelSession session_;
  SpeakerEmbeddingExtractorModelMetaData meta_;
};

SpeakerEmbeddingExtractorModel::SpeakerEmbeddingExtractorModel(
    const SpeakerEmbeddingExtractorConfig &config)
    : impl_(std::make_unique<Impl>(config)) {}

SpeakerEmbeddingExtractorModel::~SpeakerEmbeddingExtractorModel() = default;

const SpeakerEmbeddingExtractorModelMetaData &SpeakerEmbeddingExtractorModel::GetMetaData() const {
  return impl_->GetMetaData();
}

Ort::Value SpeakerEmbeddingExtractorModel::Compute(Ort::Value x) const {
  return impl_->Compute(std::move(x));
}

}  // namespace trelvo
