/*
 * Picks the embedding implementation from the model file's framework metadata and holds the steps
 * both implementations share. These are the default feature settings, taking a stream's unconsumed
 * frames with optional normalisation, wrapping them as a tensor without a copy, and reading the
 * embedding out. TakeFrames advances the stream's processed mark, so each frame feeds only one
 * Compute. IsReady tells whether any frames are left.
 */
#include "csrc/speaker-embedding-extractor-impl.h"

#include <Eigen/Dense>
#include <array>
#include <sstream>

#include "csrc/log.h"
#include "csrc/onnx-file-metadata.h"
#include "csrc/onnx-utils.h"
#include "csrc/speaker-embedding-extractor-general-impl.h"
#include "csrc/speaker-embedding-extractor-nemo-impl.h"
#include "csrc/text-utils.h"

namespace trelvo {
namespace {

// TakeFrames is a step of Compute: its lines name Compute.
constexpr char kCompute[] = "Compute";

using FeatureBlock =
    Eigen::Map<Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>;

}  // namespace

EmbeddingModelFamily GetModelType(const std::string &model, bool debug) {
  if (debug) {
    std::ostringstream os;
    // With debug on, all metadata of the model is logged before the family is looked up.
    UseSessionMetadata(model, __func__, [&os](const Ort::ModelMetadata &meta_data) {
      PrintModelMetadata(os, meta_data);
    });
    TRELVO_LOGE("%s\n", os.str().c_str());
  }
  // Read from the file itself where it can be: the family chosen loads the model once.
  const std::string framework = LookupModelFileMetadata(model, "framework", __func__);
  // An empty value is treated as no family.
  if (framework.empty()) {
    TRELVO_LOGE(
        "No model_type in the metadata!\nPlease make sure you have added metadata to the "
        "model.\nThe model needs a \"framework\" key: wespeaker, 3d-speaker or nemo. See the "
        "export scripts of your model's toolkit for how to add it.");
    return EmbeddingModelFamily::kUnknown;
  }
  // Comparisons are exact, so a value differing in case is unsupported.
  if (framework == "wespeaker") return EmbeddingModelFamily::kWeSpeaker;
  if (framework == "3d-speaker") return EmbeddingModelFamily::k3dSpeaker;
  if (framework == "nemo") return EmbeddingModelFamily::kNeMo;
  // Only an excerpt of the unrecognised value is logged.
  TRELVO_LOGE("Unsupported model_type: %s", PrintableExcerpt(framework).c_str());
  return EmbeddingModelFamily::kUnknown;
}

std::unique_ptr<SpeakerEmbeddingExtractorImpl> SpeakerEmbeddingExtractorImpl::Create(
    const SpeakerEmbeddingExtractorConfig &config) {
  switch (GetModelType(config.model, config.debug)) {
    case EmbeddingModelFamily::kWeSpeaker:
    case EmbeddingModelFamily::k3dSpeaker:
      return std::make_unique<SpeakerEmbeddingExtractorGeneralImpl>(config);
    case EmbeddingModelFamily::kNeMo:
      return std::make_unique<SpeakerEmbeddingExtractorNeMoImpl>(config);
    // kUnknown falls through to the log line and the null result.
    case EmbeddingModelFamily::kUnknown:
      break;
  }
  TRELVO_LOGE("Unknown model type for speaker embedding extractor!");
  return nullptr;
}

bool SpeakerEmbeddingExtractorImpl::IsReady(OnlineStream *s) const {
  // Ready means frames exist beyond those already consumed.
  return s->NumFramesReady() > s->ProcessedFrames();
}

FeatureExtractorConfig SpeakerEmbeddingExtractorImpl::EmbeddingFeatureConfig() {
  FeatureExtractorConfig c;
  // Rate and sample normalisation are defaults that each CreateStream may override.
  c.sampling_rate = 16000;
  c.feature_dim = 80;
  c.low_freq = 20;
  c.high_freq = -400;
  c.dither = 0;
  c.normalize_samples = true;
  c.snip_edges = false;
  c.frame_shift_ms = 10;
  c.frame_length_ms = 25;
  c.is_librosa = false;
  c.remove_dc_offset = true;
  c.preemph_coeff = 0.97f;
  c.window_type = "povey";
  c.normalize_type = "";
  c.num_ceps = 13;
  c.use_energy = true;
  c.is_mfcc = false;
  c.is_whisper = false;
  c.use_raw_frames = false;
  c.round_to_power_of_two = true;
  c.use_stft = 0;
  return c;
}

bool SpeakerEmbeddingExtractorImpl::TakeFrames(OnlineStream *s, const std::string &normalize_type,
                                               const char *accepted,
                                               void (*normalize)(float *, int32_t, int32_t),
                                               Features *features) {
  const int32_t processed = s->ProcessedFrames();
  const int32_t n = s->NumFramesReady() - processed;
  // Zero or fewer new frames means IsReady was false; nothing is consumed.
  if (n <= 0) {
    TRELVO_LOGE_IN(kCompute, "Please make sure IsReady(s) returns true. num_frames: %d", n);
    return false;
  }
  features->values = s->GetFrames(processed, n);
  // Marks the frames consumed, so the next call sees only frames added after these.
  s->SetProcessedFrames(processed + n);
  features->num_frames = n;
  // dim comes from the value count: 300 frames of 24000 values give 80.
  features->dim = static_cast<int32_t>(features->values.size()) / n;
  // Only the one accepted name is applied, and an empty type means no normalisation.
  if (normalize_type == accepted) {
    normalize(features->values.data(), n, features->dim);
  } else if (!normalize_type.empty()) {
    TRELVO_LOGE_IN(kCompute, "Unsupported feature_normalize_type: %s", normalize_type.c_str());
    FatalExit();
  }
  return true;
}

Ort::Value SpeakerEmbeddingExtractorImpl::Features::AsTensor() {
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  const std::array<int64_t, 3> shape = {1, num_frames, dim};
  // The tensor refers to values directly, so values must not be resized or freed while it is in
  // use.
  return Ort::Value::CreateTensor(memory, values.data(), values.size(), shape.data(), shape.size());
}

std::vector<float> SpeakerEmbeddingExtractorImpl::EmbeddingFromOutput(const Ort::Value &y) {
  const Ort::TensorTypeAndShapeInfo info = y.GetTensorTypeAndShapeInfo();
  const std::vector<int64_t> shape = info.GetShape();
  // Needs at least two axes and at least shape[1] elements: [1, 192] passes and [192] fails.
  if (shape.size() < 2 || static_cast<int64_t>(info.GetElementCount()) < shape[1]) {
    TRELVO_FATAL("The speaker embedding model gave an output of shape %s; expected [1, dim]",
                 ShapeString(shape).c_str());
  }
  const float *p = y.GetTensorData<float>();
  // Copies the first shape[1] floats, which is the first row when the first axis is larger.
  return std::vector<float>(p, p + shape[1]);
}

void ApplyGlobalMeanNormalization(float *features, int32_t num_frames, int32_t dim) {
  FeatureBlock x(features, num_frames, dim);
  // Column sums over frames give each feature dimension's mean; num_frames is positive when
  // TakeFrames calls it.
  const Eigen::RowVectorXf mean = x.colwise().sum() / static_cast<float>(num_frames);
  x.rowwise() -= mean;
}

void ApplyPerFeatureNormalization(float *features, int32_t num_frames, int32_t dim) {
  FeatureBlock x(features, num_frames, dim);
  const Eigen::RowVectorXf mean = x.colwise().sum() / static_cast<float>(num_frames);
  x.rowwise() -= mean;
  const Eigen::RowVectorXf stddev =
      (x.array().square().colwise().sum() / static_cast<float>(num_frames)).sqrt() + 1e-5f;
  x.array().rowwise() /= stddev.array();
}

}  // namespace trelvo
