/*
 * Registers, checks and prints the diarization settings, and holds the public diarizer, which
 * passes every call on to the implementation returned by `OfflineSpeakerDiarizationImpl::Create`.
 * That object is made once in the constructor and shared by all later calls.
 */
#include "csrc/offline-speaker-diarization.h"

#include <sstream>

#include "csrc/log.h"
#include "csrc/offline-speaker-diarization-impl.h"

namespace trelvo {

void OfflineSpeakerDiarizationConfig::Register(ParseOptions *po) {
  // Each sub-config registers its options through its own ParseOptions, named after the group and
  // attached to `po`.
  ParseOptions segmentation_po("segmentation", po);
  segmentation.Register(&segmentation_po);
  ParseOptions embedding_po("embedding", po);
  embedding.Register(&embedding_po);
  ParseOptions clustering_po("clustering", po);
  clustering.Register(&clustering_po);

  po->Register("min-duration-on", &min_duration_on,
               "if a segment is less than this value, then it is discarded. Set it to 0 so that "
               "no segment is discarded");
  po->Register("min-duration-off", &min_duration_off,
               "if the gap between to segments of the same speaker is less than this value, then "
               "these two segments are merged into a single segment. We do it recursively.");
}

bool OfflineSpeakerDiarizationConfig::Validate() const {
  // The sub-configs are checked first, and each one logs its own error.
  if (!segmentation.Validate() || !embedding.Validate() || !clustering.Validate()) return false;
  // Zero is allowed for both durations, and it switches off dropping or merging respectively.
  if (min_duration_on < 0) {
    TRELVO_LOGE("min_duration_on %.3f is negative", min_duration_on);
    return false;
  }
  if (min_duration_off < 0) {
    TRELVO_LOGE("min_duration_off %.3f is negative", min_duration_off);
    return false;
  }
  return true;
}

std::string OfflineSpeakerDiarizationConfig::ToString() const {
  std::ostringstream os;
  os << "OfflineSpeakerDiarizationConfig(";
  os << "segmentation=" << segmentation.ToString() << ", ";
  os << "embedding=" << embedding.ToString() << ", ";
  os << "clustering=" << clustering.ToString() << ", ";
  os << "min_duration_on=" << min_duration_on << ", ";
  os << "min_duration_off=" << min_duration_off << ")";
  return os.str();
}

// Create returns null when the settings or models cannot be used. Exiting here means no object is
// left with a null `impl_`, which every method below dereferences without a check.
OfflineSpeakerDiarization::OfflineSpeakerDiarization(const OfflineSpeakerDiarizationConfig &config)
    : impl_(OfflineSpeakerDiarizationImpl::Create(config)) {
  if (!impl_) FatalExit();
}

OfflineSpeakerDiarization::~OfflineSpeakerDiarization() = default;

int32_t OfflineSpeakerDiarization::SampleRate() const { return impl_->SampleRate(); }

void OfflineSpeakerDiarization::SetConfig(const OfflineSpeakerDiarizationConfig &config) {
  impl_->SetConfig(config);
}

OfflineSpeakerDiarizationResult OfflineSpeakerDiarization::Process(
    const float *audio, int32_t n, const OfflineSpeakerDiarizationProgressCallback &callback,
    void *arg) const {
  return impl_->Process(audio, n, callback, arg);
}

}  // namespace trelvo
