// One speaker turn of a diarization result and the list of turns the pipeline returns.
// The pipeline builds and merges segments; the program sorts and prints them.
#ifndef TRELVO_CSRC_OFFLINE_SPEAKER_DIARIZATION_RESULT_H_
#define TRELVO_CSRC_OFFLINE_SPEAKER_DIARIZATION_RESULT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trelvo {

// The confidence of a segment whose speaker assignment has none.
inline constexpr float kConfidenceNotAvailable = -2.0f;

class OfflineSpeakerDiarizationSegment {
 public:
  // A start after the end is fatal. The confidence starts as not available.
  OfflineSpeakerDiarizationSegment(float start, float end, int32_t speaker,
                                   const std::string &text = {});

  // The span from the earlier start to the later end when `other` (same speaker) begins
  // after this one ends, or this one begins after `other` ends, by at most `gap`
  // seconds. Touching or overlapping segments are not merged. The merged segment has no
  // text and no confidence.
  std::optional<OfflineSpeakerDiarizationSegment> Merge(
      const OfflineSpeakerDiarizationSegment &other, float gap) const;

  float Start() const { return start_; }
  float End() const { return end_; }
  int32_t Speaker() const { return speaker_; }
  const std::string &Text() const { return text_; }
  float Confidence() const { return confidence_; }
  void SetConfidence(float confidence) { confidence_ = confidence; }

  // "start -- end speaker_NN", with " confidence=..." when `with_confidence` is set.
  std::string ToString(bool with_confidence) const;

 private:
  float start_;
  float end_;
  int32_t speaker_;
  std::string text_;
  float confidence_ = kConfidenceNotAvailable;
};

class OfflineSpeakerDiarizationResult {
 public:
  void Add(const OfflineSpeakerDiarizationSegment &segment) { segments_.push_back(segment); }
  int32_t NumSegments() const { return static_cast<int32_t>(segments_.size()); }
  const std::vector<OfflineSpeakerDiarizationSegment> &Segments() const { return segments_; }

  // The segments ordered by start time, then by speaker.
  std::vector<OfflineSpeakerDiarizationSegment> SortByStartTime() const;

 private:
  std::vector<OfflineSpeakerDiarizationSegment> segments_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_SPEAKER_DIARIZATION_RESULT_H_
