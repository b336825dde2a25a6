/*
 * Builds, merges and formats single speaker segments, and sorts a result's segments for printing.
 * Segments are values: Merge builds a new segment through the three-argument constructor and
 * leaves both inputs unchanged, and sorting works on a copy.
 */
#include "csrc/offline-speaker-diarization-result.h"

#include <algorithm>
#include <cstdio>

#include "csrc/log.h"

namespace trelvo {

OfflineSpeakerDiarizationSegment::OfflineSpeakerDiarizationSegment(float start, float end,
                                                                   int32_t speaker,
                                                                   const std::string &text) {
  // Equal start and end are accepted; only a start after the end is fatal.
  if (start > end) {
    TRELVO_FATAL("start %.3f should be less than end %.3f", start, end);
  }
  start_ = start;
  end_ = end;
  speaker_ = speaker;
  text_ = text;
}

std::optional<OfflineSpeakerDiarizationSegment> OfflineSpeakerDiarizationSegment::Merge(
    const OfflineSpeakerDiarizationSegment &other, float gap) const {
  // Segments of different speakers are logged and refused before their times are looked at.
  if (other.speaker_ != speaker_) {
    TRELVO_LOGE(
        "The two segments should have the same speaker. this->speaker: %d, other.speaker: %d",
        speaker_, other.speaker_);
    return std::nullopt;
  }
  // `other` follows this segment. The strict `>` refuses touching segments. With an end of 2.0 and
  // a gap of 0.5, a start of 2.5 merges and a start of 2.0 does not. The merged segment has no
  // text and keeps the default confidence.
  if (other.start_ > end_ && other.start_ <= end_ + gap) {
    return OfflineSpeakerDiarizationSegment(start_, other.end_, speaker_);
  }
  // The mirror case, where this segment follows `other`.
  if (start_ > other.end_ && start_ <= other.end_ + gap) {
    return OfflineSpeakerDiarizationSegment(other.start_, end_, speaker_);
  }
  return std::nullopt;
}

std::string OfflineSpeakerDiarizationSegment::ToString(bool with_confidence) const {
  char buffer[160];
  if (!with_confidence) {
    std::snprintf(buffer, sizeof(buffer), "%.3f -- %.3f speaker_%02d", start_, end_, speaker_);
  } else if (confidence_ == kConfidenceNotAvailable) {
    std::snprintf(buffer, sizeof(buffer), "%.3f -- %.3f speaker_%02d confidence=n/a", start_, end_,
                  speaker_);
  } else {
    std::snprintf(buffer, sizeof(buffer), "%.3f -- %.3f speaker_%02d confidence=%.3f", start_, end_,
                  speaker_, confidence_);
  }
  std::string s = buffer;
  // Text is added after a space only when there is some, so segments without text end at the
  // speaker label.
  if (!text_.empty()) s += " " + text_;
  return s;
}

std::vector<OfflineSpeakerDiarizationSegment> OfflineSpeakerDiarizationResult::SortByStartTime()
    const {
  // The sort works on a copy so that `segments_` keeps its insertion order.
  std::vector<OfflineSpeakerDiarizationSegment> sorted = segments_;
  // A stable sort keeps segments with equal start and speaker in their insertion order.
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const OfflineSpeakerDiarizationSegment &a, const OfflineSpeakerDiarizationSegment &b) {
        if (a.Start() != b.Start()) return a.Start() < b.Start();
        return a.Speaker() < b.Speaker();
      });
  return sorted;
}

}  // namespace trelvo
