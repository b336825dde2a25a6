// One utterance of trelvo-offline: accepts the samples of one wave file, resamples them to
// the configured rate and computes features (or keeps the raw samples for models that
// take them), carries per-stream options and the hotword graph, and keeps the result.
#ifndef TRELVO_CSRC_OFFLINE_STREAM_H_
#define TRELVO_CSRC_OFFLINE_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "csrc/feature-extractor-config.h"
#include "csrc/offline-recognition-result.h"

namespace trelvo {

class ContextGraph;
using ContextGraphPtr = std::shared_ptr<ContextGraph>;

// Selects a whisper-style stream: `dim` mel bins of linear (not yet log-compressed)
// energies, one frame per 10 ms at 16 kHz; `half_hop_pad` prepends 80 reflected samples
// and caps the frames at whole 160-sample hops.
struct WhisperTag {
  int32_t dim = 80;
  bool half_hop_pad = false;
};

// Select raw-sample streams (features are the samples themselves, 16 kHz).
struct MoonshineTag {};
struct OmnilingualAsrTag {};

// Whether `num_samples` fit the one AcceptWaveform call of a stream, whose count is an
// int32 (at most 2^31 - 1 samples, over 37 hours at 16 kHz; of the wave formats only
// 8-bit files can hold more). Logs a line naming `source` when they do not.
bool FitsOneStream(size_t num_samples, const std::string &source);

class OfflineStream {
 public:
  explicit OfflineStream(const FeatureExtractorConfig &config = {},
                         ContextGraphPtr context_graph = nullptr);
  explicit OfflineStream(WhisperTag tag);
  explicit OfflineStream(MoonshineTag tag);
  explicit OfflineStream(OmnilingualAsrTag tag);
  ~OfflineStream();

  OfflineStream(const OfflineStream &) = delete;
  OfflineStream &operator=(const OfflineStream &) = delete;

  // The whole utterance in one call; resampled when `sampling_rate` differs from the
  // configured rate. Feature streams must be fed once.
  void AcceptWaveform(int32_t sampling_rate, const float *waveform, int32_t n);

  // Values per frame; for a raw-sample stream the number of samples.
  int32_t FeatureDim() const;

  // Number of frames GetFrames gives (1 for a raw-sample stream).
  int32_t NumFrames() const;

  // All frames, row after row (NumFrames() x FeatureDim()), normalised per feature when
  // the configuration asks for it. Fatal for a normalize_type other than "" and
  // "per_feature".
  std::vector<float> GetFrames() const;
  // The same values written to `out`, which holds NumFrames() x FeatureDim() floats.
  void GetFrames(float *out) const;

  const OfflineRecognitionResult &GetResult() const;
  void SetResult(const OfflineRecognitionResult &r);

  const ContextGraphPtr &GetContextGraph() const;

  // Per-stream options read by the decoders (keys and values are arbitrary texts).
  void SetOption(const std::string &key, const std::string &value);
  // The stored value, or an empty text shared by all streams when the key is absent.
  const std::string &GetOption(const std::string &key) const;
  int32_t GetOptionInt(const std::string &key, int32_t default_value) const;
  float GetOptionFloat(const std::string &key, float default_value) const;
  bool HasOption(const std::string &key) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_STREAM_H_
