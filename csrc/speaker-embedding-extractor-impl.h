// Turns the samples of one speaker region into one speaker embedding. The factory reads
// the model's "framework" metadata and picks the general (WeSpeaker, 3D-Speaker) or the
// NeMo implementation; the diarization pipeline creates one extractor at start-up.
#ifndef TRELVO_CSRC_SPEAKER_EMBEDDING_EXTRACTOR_IMPL_H_
#define TRELVO_CSRC_SPEAKER_EMBEDDING_EXTRACTOR_IMPL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "csrc/online-stream.h"
#include "csrc/speaker-embedding-extractor-config.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

enum class EmbeddingModelFamily {
  kWeSpeaker,
  k3dSpeaker,
  kNeMo,
  kUnknown,
};

// The family named by the model's "framework" metadata (exact, case-sensitive).
EmbeddingModelFamily GetModelType(const std::string &model, bool debug);

class SpeakerEmbeddingExtractorImpl {
 public:
  // Null (after a log line) when the model's family is not recognised.
  static std::unique_ptr<SpeakerEmbeddingExtractorImpl> Create(
      const SpeakerEmbeddingExtractorConfig &config);

  virtual ~SpeakerEmbeddingExtractorImpl() = default;

  // The model's output_dim.
  virtual int32_t Dim() const = 0;

  // A stream whose features suit the model.
  virtual std::unique_ptr<OnlineStream> CreateStream() const = 0;

  // True when the stream has a frame that Compute has not consumed yet.
  bool IsReady(OnlineStream *s) const;

  // The embedding of every frame not yet consumed; empty (with a log line) when there
  // is none.
  virtual std::vector<float> Compute(OnlineStream *s) const = 0;

 protected:
  // A block of frames x dim feature values, row-major.
  struct Features {
    std::vector<float> values;
    int32_t num_frames = 0;
    int32_t dim = 0;
    // A [1, frames, dim] tensor over the values (no copy).
    Ort::Value AsTensor();
  };

  // The general family's feature settings, every field set; the NeMo family changes some.
  static FeatureExtractorConfig EmbeddingFeatureConfig();

  // Takes the stream's unconsumed frames and marks them consumed; false (with a log
  // line) when there is none. The model's `normalize_type` must be empty or `accepted`,
  // which `normalize` applies; any other value is fatal.
  static bool TakeFrames(OnlineStream *s, const std::string &normalize_type, const char *accepted,
                         void (*normalize)(float *, int32_t, int32_t), Features *features);

  // The embedding in a model output of shape [1, k] (the first row of a larger first
  // axis); fatal for an output of another shape.
  static std::vector<float> EmbeddingFromOutput(const Ort::Value &y);
};

// In-place normalisations of a frames x dim feature block.
// Subtracts every dimension's mean over the frames.
void ApplyGlobalMeanNormalization(float *features, int32_t num_frames, int32_t dim);
// Subtracts the mean and divides by (population standard deviation + 1e-5).
void ApplyPerFeatureNormalization(float *features, int32_t num_frames, int32_t dim);

}  // namespace trelvo

#endif  // TRELVO_CSRC_SPEAKER_EMBEDDING_EXTRACTOR_IMPL_H_
