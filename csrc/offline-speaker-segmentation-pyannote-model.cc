/*
 * Loads a pyannote-style segmentation network into a model session and exposes its metadata and a
 * one-window forward pass behind a pimpl. The Impl constructor reads the integer metadata, derives
 * the window shift from the configured ratio and the just-read window size, then checks the
 * metadata against itself and against the session's declared output shape, stopping with a fatal
 * error on any contradiction. After construction meta_ is fixed, and GetModelMetaData hands out a
 * reference to it that lives as long as the model.
 */
#include "csrc/offline-speaker-segmentation-pyannote-model.h"

#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "csrc/model-session.h"
#include "csrc/speaker-activity.h"

namespace trelvo {

class OfflineSpeakerSegmentationPyannoteModel::Impl {
 public:
  explicit Impl(const OfflineSpeakerSegmentationModelConfig &config)
      : config_(config),
        session_(config.pyannote.model, config.num_threads, config.provider, config.debug) {
    meta_.sample_rate = session_.ReadInt("sample_rate");
    meta_.window_size = session_.ReadInt("window_size");
    // Must come after window_size is read, since WindowShift scales meta_.window_size by the
    // configured ratio.
    meta_.window_shift = WindowShift();
    meta_.receptive_field_size = session_.ReadInt("receptive_field_size");
    meta_.receptive_field_shift = session_.ReadInt("receptive_field_shift");
    meta_.num_speakers = session_.ReadInt("num_speakers");
    meta_.powerset_max_classes = session_.ReadInt("powerset_max_classes");
    meta_.num_classes = session_.ReadInt("num_classes");
    // Runs only once every field is filled, so a zero window_size that made WindowShift clamp to 1
    // sample is still refused here.
    CheckMetaData();
  }

  const PyannoteSegmentationMetaData &GetModelMetaData() const { return meta_; }

  Ort::Value Forward(Ort::Value x) {
    // The one tensor is bound to the first input and every output name is requested; only the
    // first output is returned.
    std::vector<Ort::Value> out = session_.RunFirstInputs(&x, 1, session_.OutputNames());
    return std::move(out[0]);
  }

 private:
  int32_t WindowShift() const {
    const int32_t window_size = meta_.window_size;
    const double computed = static_cast<double>(config_.pyannote.window_shift_ratio) * window_size;
    int32_t shift = 0;
    // NaN fails every comparison, so it is tested on its own; casting NaN to int32 is undefined.
    // Example: ratio 0 with window_size 160000 gives 0 and is clamped to 1 sample.
    if (std::isnan(computed) || computed < 1) {
      TRELVO_LOGE_IN(
          kInitStep,
          "Computed Pyannote window shift %f is less than 1 sample or invalid. Clamping it to 1 "
          "sample.",
          computed);
      shift = 1;
    } else if (computed > window_size) {
      TRELVO_LOGE_IN(
          kInitStep,
          "Computed Pyannote window shift %f exceeds window size %d. Clamping it to %d samples.",
          computed, window_size, window_size);
      // A ratio above 1, e.g. 1.5 of 160000, gives 240000 and is clamped to the window size.
      shift = window_size;
    } else {
      // Truncates toward zero: ratio 0.1 with window_size 16001 gives 1600.1, so 1600 samples.
      shift = static_cast<int32_t>(computed);
    }
    if (config_.debug) TRELVO_LOGE_IN(kInitStep, "Pyannote window shift: %d samples", shift);
    return shift;
  }

  // Refuses metadata that the window and frame arithmetic would divide by zero or that
  // contradicts the model's output, before anything is read or written out of bounds.
  void CheckMetaData() const {
    // These three values are divisors in the window and frame arithmetic, so zero is refused;
    // every other value passes this loop.
    for (const auto &[key, value] :
         {std::pair<const char *, int32_t>{"sample_rate", meta_.sample_rate},
          {"window_size", meta_.window_size},
          {"receptive_field_shift", meta_.receptive_field_shift}}) {
      if (value == 0) TRELVO_FATAL_IN(kInitStep, "Invalid value %d for '%s'", value, key);
    }
    // The class-count check applies only when powerset_max_classes is at most 2.
    if (meta_.powerset_max_classes <= 2 && meta_.num_classes < RequiredPowersetClasses(meta_)) {
      TRELVO_FATAL_IN(
          kInitStep,
          "num_classes %d is too small for %d speakers with up to %d per class: %d are needed",
          meta_.num_classes, meta_.num_speakers, meta_.powerset_max_classes,
          RequiredPowersetClasses(meta_));
    }
    // The declared type info of the first output, read before any run; ONNX Runtime reports
    // dimensions it cannot fix as -1.
    const std::vector<int64_t> shape =
        session_.Session().GetOutputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape();
    if (shape.size() != 3) {
      TRELVO_FATAL_IN(
          kInitStep, "The segmentation model's output has %d axes; expected 3 (1, frames, classes)",
          static_cast<int32_t>(shape.size()));
    }
    session_.CheckOutput(0, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, 3);
    // A dynamic class axis (-1) skips this comparison.
    if (shape[2] >= 0 && shape[2] != meta_.num_classes) {
      TRELVO_FATAL_IN(kInitStep,
                      "The segmentation model's output has %d classes but num_classes is %d",
                      static_cast<int32_t>(shape[2]), meta_.num_classes);
    }
    const int32_t max_frames = MaxFramesPerWindow(meta_);
    // A dynamic frame axis (-1) never exceeds max_frames, so only a fixed frame count is checked.
    if (shape[1] > max_frames) {
      TRELVO_FATAL_IN(
          kInitStep,
          "The segmentation model's output has %d frames per window but window_size %d and "
          "receptive_field_shift %d allow at most %d",
          static_cast<int32_t>(shape[1]), meta_.window_size, meta_.receptive_field_shift,
          max_frames);
    }
  }

  OfflineSpeakerSegmentationModelConfig config_;
  // Mutable so that the const CheckMetaData can query the session.
  mutable ModelSession session_;
  PyannoteSegmentationMetaData meta_;
};

OfflineSpeakerSegmentationPyannoteModel::OfflineSpeakerSegmentationPyannoteModel(
    const OfflineSpeakerSegmentationModelConfig &config)
    : impl_(std::make_unique<Impl>(config)) {}

OfflineSpeakerSegmentationPyannoteModel::~OfflineSpeakerSegmentationPyannoteModel() = default;

const PyannoteSegmentationMetaData &OfflineSpeakerSegmentationPyannoteModel::GetModelMetaData()
    const {
  return impl_->GetModelMetaData();
}

Ort::Value OfflineSpeakerSegmentationPyannoteModel::Forward(Ort::Value x) const {
  // Impl::Forward is non-const yet callable here, because const on the outer object does not reach
  // through impl_'s pointer.
  return impl_->Forward(std::move(x));
}

}  // namespace trelvo
