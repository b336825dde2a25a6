/*
 * Tests segment merging, formatting and the start-before-end check, result sorting, and the
 * timer's logging. Each test builds segments directly and compares their `ToString(false)` text or
 * the stderr captured while the code runs.
 */
#include "csrc/offline-speaker-diarization-result.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "csrc/timer.h"

namespace trelvo {
namespace {

using Segment = OfflineSpeakerDiarizationSegment;

// Turns an optional merge result into text that can be compared, with "none" standing for a
// refused merge.
std::string Span(const std::optional<Segment> &s) {
  return s ? s->ToString(false) : std::string("none");
}

TEST(SegmentTest, MergeCases) {
  const Segment a(1.0f, 2.0f, 3);
  const Segment b(2.5f, 3.0f, 3);
  // `a` ends at 2.0 and `b` starts at 2.5, so a gap of 0.5 passes (2.5 <= 2.0 + 0.5) and the span
  // runs from 1.0 to 3.0 whichever segment calls Merge.
  EXPECT_EQ(Span(a.Merge(b, 0.5f)), "1.000 -- 3.000 speaker_03");
  EXPECT_EQ(Span(b.Merge(a, 0.5f)), "1.000 -- 3.000 speaker_03");
  // With a gap of 0.4 the limit is 2.4, which is before `b` starts at 2.5.
  EXPECT_EQ(Span(a.Merge(b, 0.4f)), "none");
  // Merge needs the later segment to start strictly after the earlier one ends, so even a gap of 5
  // s cannot join touching or overlapping segments.
  EXPECT_EQ(Span(a.Merge(Segment(2.0f, 3.0f, 3), 5.0f)), "none") << "touching";
  EXPECT_EQ(Span(a.Merge(Segment(1.5f, 3.0f, 3), 5.0f)), "none") << "overlapping";
}

TEST(SegmentTest, MergedSegmentDropsTextAndConfidence) {
  Segment a(1.0f, 2.0f, 0, "hello");
  // A confidence is set so the test can show that Merge does not carry it over.
  a.SetConfidence(0.5f);
  const auto merged = a.Merge(Segment(2.5f, 3.0f, 0, "world"), 1.0f);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->Text(), "");
  EXPECT_EQ(merged->Confidence(), kConfidenceNotAvailable);
}

TEST(SegmentTest, MergeOfDifferentSpeakersIsLoggedAndRefused) {
  ::testing::internal::CaptureStderr();
  // The refused merge returns an empty optional, which tests as false.
  EXPECT_FALSE(Segment(1, 2, 0).Merge(Segment(2.5f, 3, 1), 1.0f));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("The two segments should have the same speaker. "
                                   "this->speaker: 0, other.speaker: 1\n"));
}

TEST(SegmentTest, ToStringForms) {
  // `%.3f` rounds 0.3181 to 0.318 and 6.8649 to 6.865.
  Segment s(0.3181f, 6.8649f, 0);
  EXPECT_EQ(s.ToString(false), "0.318 -- 6.865 speaker_00");
  EXPECT_EQ(s.ToString(true), "0.318 -- 6.865 speaker_00 confidence=n/a");
  s.SetConfidence(0);
  EXPECT_EQ(s.ToString(true), "0.318 -- 6.865 speaker_00 confidence=0.000");
  // NaN is not equal to the not-available value, so it is printed as a number ("nan") instead of
  // "n/a".
  s.SetConfidence(NAN);
  EXPECT_EQ(s.ToString(true), "0.318 -- 6.865 speaker_00 confidence=nan");
  // A zero-length segment is allowed, and its text follows after one space.
  EXPECT_EQ(Segment(1, 1, 12, "hi").ToString(false), "1.000 -- 1.000 speaker_12 hi");
}

TEST(SegmentDeathTest, StartAfterEndIsFatal) {
  // The test expects the fatal log to exit with code 255.
  EXPECT_EXIT(Segment(2.0f, 1.0f, 0), ::testing::ExitedWithCode(255),
              "start 2.000 should be less than end 1.000");
}

TEST(ResultTest, SortByStartTimeThenSpeaker) {
  OfflineSpeakerDiarizationResult result;
  result.Add(Segment(5, 6, 1));
  result.Add(Segment(1, 2, 2));
  // Two segments start at 1.0, so the speaker breaks the tie and speaker 0 sorts before speaker 2,
  // whatever order they were added in.
  result.Add(Segment(1, 1.5f, 0));
  std::vector<std::string> lines;
  for (const Segment &s : result.SortByStartTime()) lines.push_back(s.ToString(false));
  EXPECT_THAT(lines,
              ::testing::ElementsAre("1.000 -- 1.500 speaker_00", "1.000 -- 2.000 speaker_02",
                                     "5.000 -- 6.000 speaker_01"));
  // SortByStartTime sorts a copy, so `Segments()` keeps the order in which they were added.
  EXPECT_EQ(result.Segments()[0].Speaker(), 1) << "the result itself is unchanged";
}

TEST(TimerTest, DisabledTimerIsSilent) {
  ::testing::internal::CaptureStderr();
  // A disabled timer reports 0 seconds and writes nothing.
  const Timer timer(false);
  timer.Log("stage");
  EXPECT_EQ(timer.ElapsedSeconds(), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(TimerTest, EnabledTimerLogsNameAndSeconds) {
  ::testing::internal::CaptureStderr();
  Timer(true).Log("OfflineSpeakerDiarization: segmentation");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The log line starts with file, function and line, and ends with the seconds to three decimals.
  EXPECT_THAT(err, ::testing::MatchesRegex(
                       "csrc/timer.cc:Log:[0-9]+ OfflineSpeakerDiarization: segmentation "
                       "[0-9]+\\.[0-9]{3} s\n"));
}

}  // namespace
}  // namespace trelvo
