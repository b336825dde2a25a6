/*
 * Unit tests for the diarization helpers, following audio through the pipeline. Audio is split
 * into windows, powerset scores are decoded to per-speaker activity, and per-window frames are
 * laid out on a global frame axis. From there the tests cover the speaker count per frame,
 * single-speaker regions, mapping chunk speakers to clusters, relabelling and aggregation,
 * top-speaker selection, and finally segments with confidences and merging. Meta builds small
 * metadata with 16 Hz audio and an 8-sample receptive field, so sample and frame positions can be
 * worked out by hand. Activity builds 0/1 frame-by-speaker matrices from inclusive frame runs.
 */
#include "csrc/speaker-activity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace trelvo {
namespace {

using ::testing::ElementsAre;

// Four classes fit two speakers with at most two per class: nobody, each speaker alone, and the
// pair.
PyannoteSegmentationMetaData Meta(int32_t window_size, int32_t window_shift,
                                  int32_t receptive_field_shift) {
  PyannoteSegmentationMetaData meta;
  meta.sample_rate = 16;
  meta.window_size = window_size;
  meta.window_shift = window_shift;
  meta.receptive_field_size = 8;
  meta.receptive_field_shift = receptive_field_shift;
  meta.num_speakers = 2;
  meta.powerset_max_classes = 2;
  meta.num_classes = 4;
  return meta;
}

// frames x speakers activity with the given frames [from, to] active per speaker.
Int32Matrix Activity(int32_t frames, const std::vector<std::vector<std::pair<int, int>>> &runs) {
  // Column j is speaker j, and each run is inclusive; {{0, 2}} sets rows 0, 1 and 2.
  Int32Matrix m = Int32Matrix::Zero(frames, static_cast<Eigen::Index>(runs.size()));
  for (size_t j = 0; j < runs.size(); ++j) {
    for (const auto &[from, to] : runs[j]) {
      for (int f = from; f <= to; ++f) m(f, j) = 1;
    }
  }
  return m;
}

std::vector<int32_t> Column(const Int32Matrix &m, int32_t j) {
  std::vector<int32_t> v(m.rows());
  for (Eigen::Index f = 0; f < m.rows(); ++f) v[f] = m(f, j);
  return v;
}

std::vector<std::string> Lines(const OfflineSpeakerDiarizationResult &result, bool confidence) {
  std::vector<std::string> lines;
  for (const auto &s : result.Segments()) lines.push_back(s.ToString(confidence));
  return lines;
}

// Converts the windows to pairs so the gmock matchers can compare them.
std::vector<std::pair<int32_t, int32_t>> Spans(int32_t n, int32_t w, int32_t h) {
  std::vector<std::pair<int32_t, int32_t>> spans;
  for (const WindowSpan &s : SplitIntoWindows(n, w, h)) spans.emplace_back(s.start, s.num_samples);
  return spans;
}

TEST(WindowsTest, FullWindowsThenOnePaddedWindow) {
  using Span = std::pair<int32_t, int32_t>;
  EXPECT_THAT(Spans(5, 100, 30), ElementsAre(Span{0, 5})) << "shorter than one window";
  EXPECT_THAT(Spans(100, 100, 30), ElementsAre(Span{0, 100}));
  // One sample past the first window needs a second window at 30 holding the 71 remaining samples.
  EXPECT_THAT(Spans(101, 100, 30), ElementsAre(Span{0, 100}, Span{30, 71}));
  // 30 + 100 ends exactly at 130, so no padded window follows.
  EXPECT_THAT(Spans(130, 100, 30), ElementsAre(Span{0, 100}, Span{30, 100}));
  EXPECT_THAT(Spans(200, 100, 100), ElementsAre(Span{0, 100}, Span{100, 100}));
  // Windows at 0, 30 and 60 are full because 60 + 100 is at most 175; the window at 90 holds the
  // last 85 samples.
  EXPECT_THAT(Spans(175, 100, 30),
              ElementsAre(Span{0, 100}, Span{30, 100}, Span{60, 100}, Span{90, 85}));
}

TEST(PowersetTest, MappingRowsForThreeSpeakersAndPairs) {
  PyannoteSegmentationMetaData meta;
  meta.num_speakers = 3;
  meta.powerset_max_classes = 2;
  meta.num_classes = 7;
  Int32Matrix expected(7, 3);
  // Row 0 is nobody, rows 1 to 3 are single speakers, and rows 4 to 6 are the pairs (0,1), (0,2)
  // and (1,2).
  expected << 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1;
  EXPECT_EQ(InitPowersetMapping(meta), expected);
  // 1 + 3 singles + 3 pairs gives 7 classes; with at most one speaker per class it is 1 + 3 = 4.
  EXPECT_EQ(RequiredPowersetClasses(meta), 7);
  meta.powerset_max_classes = 1;
  EXPECT_EQ(RequiredPowersetClasses(meta), 4);
}

TEST(PowersetDeathTest, MoreThanTwoSpeakersPerClassIsFatal) {
  PyannoteSegmentationMetaData meta;
  meta.num_speakers = 3;
  meta.powerset_max_classes = 3;
  meta.num_classes = 8;
  EXPECT_EXIT(InitPowersetMapping(meta), ::testing::ExitedWithCode(255),
              "powerset_max_classes = 3 is currently not supported!");
}

TEST(PowersetTest, DecodesBestClassWithLowestIndexOnTies) {
  PyannoteSegmentationMetaData meta;
  meta.num_speakers = 3;
  meta.powerset_max_classes = 2;
  meta.num_classes = 7;
  FloatMatrix scores(4, 7);
  scores << 0, 1, 2, 3, 4, 9, 5,  // class 5: speakers 0 and 2
      9, 1, 2, 3, 4, 5, 6,        // class 0: nobody
      1, 1, 1, 1, 1, 1, 1,        // all equal: class 0
      0, 0, 7, 0, 7, 0, 0;        // classes 2 and 4 equal: class 2
  Int32Matrix expected(4, 3);
  // Rows decode to class 5 (speakers 0 and 2), class 0, class 0, and class 2 (speaker 1).
  expected << 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0;
  EXPECT_EQ(PowersetToSpeakerActivity(scores, InitPowersetMapping(meta)), expected);
}

TEST(FrameLayoutTest, GlobalFramesAndWindowStarts) {
  const auto meta = Meta(100, 15, 10);
  // Four expected values: 11 frames for one window, 14 for three, and start frames equal to window
  // index times 15/10 rounded, so 1.5, 3 and 4.5 become 2, 3 and 5.
  EXPECT_EQ(NumGlobalFrames(meta, 1), 11);
  EXPECT_EQ(NumGlobalFrames(meta, 3), 14);
  EXPECT_EQ(WindowStartFrame(meta, 1), 2) << "1.5 rounds away from zero";
  EXPECT_EQ(WindowStartFrame(meta, 2), 3);
  EXPECT_EQ(WindowStartFrame(meta, 3), 5);
}

TEST(FrameLayoutTest, MaxFramesPerWindowIsTheLeastRoomOverAllWindows) {
  for (const auto &[w, h, r] : std::vector<std::tuple<int, int, int>>{{100, 50, 10},
                                                                      {100, 15, 10},
                                                                      {160000, 16000, 270},
                                                                      {160000, 1, 270},
                                                                      {5, 1, 3},
                                                                      {991, 160000, 270},
                                                                      {100, 7, 9},
                                                                      {1000, 333, 64}}) {
    const auto meta = Meta(w, h, r);
    // Brute force over 2000 windows: the fewest frames from a window's start to the end of the
    // global frames that cover it and the windows before it.
    int32_t least = NumGlobalFrames(meta, 1);
    for (int32_t c = 1; c < 2000; ++c) {
      least = std::min(least, NumGlobalFrames(meta, c + 1) - WindowStartFrame(meta, c));
    }
    EXPECT_EQ(MaxFramesPerWindow(meta), least) << w << " " << h << " " << r;
  }
}

TEST(FrameLayoutTest, WindowFrameSpanStopsAtTheLastGlobalFrame) {
  struct Case {
    int32_t w, h, r, c, frames, start, count;
  };
  // Each case gives window index c, the frame count asked for, and the expected clamped start and
  // count.
  for (const Case &k : std::vector<Case>{
           {100, 15, 10, 3, 6, 5, 6},  // in bounds: the whole window
           // Float start 4194371 (exact 4194370) with a window filling the room: the
           // last of its 593 frames would land one past the 4194963 global frames.
           {160000, 16000, 270, 70780, 593, 4194371, 592},
           {1000, 333, 64, 806116, 16, 4194323, 15},
           {160000, 16000, 270, 70779, 593, 4194311, 593},  // the window before fits
       }) {
    const auto meta = Meta(k.w, k.h, k.r);
    const int32_t num_frames = NumGlobalFrames(meta, k.c + 1);
    ASSERT_LE(k.frames, MaxFramesPerWindow(meta));
    const FrameSpan span = WindowFrameSpan(meta, k.c, k.frames, num_frames);
    EXPECT_EQ(span.start, k.start) << k.w << " " << k.h << " " << k.r << " " << k.c;
    EXPECT_EQ(span.count, k.count) << k.w << " " << k.h << " " << k.r << " " << k.c;
    EXPECT_LE(span.start + span.count, num_frames);
  }
  // With only 4 global frames, window 3's start of 5 is clamped to 4 and nothing is left to copy.
  const FrameSpan past_end = WindowFrameSpan(Meta(100, 15, 10), 3, 6, 4);
  EXPECT_EQ(past_end.start, 4);
  EXPECT_EQ(past_end.count, 0);
}

TEST(SpeakerCountTest, RoundedMeanOverCoveringWindows) {
  const auto meta = Meta(40, 20, 10);  // windows start at frames 0 and 2; 7 global frames
  const std::vector<Int32Matrix> activity = {Activity(4, {{{0, 2}}, {{1, 1}}}),
                                             Activity(4, {{{0, 0}}, {{0, 1}, {3, 3}}})};
  // Window 1's local frames 0 to 3 land on global frames 2 to 5. At frame 2 the windows count 1
  // and 2 speakers, a mean of 1.5 that rounds to 2. At frame 3 the mean is 0.5, which rounds to 1,
  // and frame 6 is covered by no window, so it gets 0.
  EXPECT_THAT(EstimateSpeakerCountPerFrame(activity, meta), ElementsAre(1, 2, 2, 1, 0, 1, 0));
}

TEST(SpeakerRegionsTest, SingleSpeakerRunsOfAtLeastTenFrames) {
  const auto meta = Meta(160, 100, 10);  // 16 frames per window: frame x at sample 10 x
  // Window 0 fails both ways (9 and 6 frames). In window 1, speaker 0 has 4 + 6 = 10 frames spread
  // over two runs, so the ten frames need not be contiguous; window 1 starts at sample 100, giving
  // ranges [100,140) and [160,220). In window 2, speaker 1's frames 6 to 15 give 200 + 60 = 260 to
  // 200 + 150 = 350.
  const std::vector<Int32Matrix> activity = {
      // Frame 9 overlaps: speaker 0 keeps 9 frames, speaker 1 keeps 6.
      Activity(16, {{{0, 9}}, {{9, 15}}}),
      Activity(16, {{{0, 3}, {6, 11}}, {{4, 5}, {12, 15}}}),
      // A run up to the last frame ends at the last frame's sample, not the window's end.
      Activity(16, {{}, {{6, 15}}}),
  };
  const SpeakerRegions regions = CollectSpeakerRegions(activity, meta);
  ASSERT_EQ(regions.chunk_speakers.size(), 2u);
  EXPECT_TRUE((regions.chunk_speakers[0] == ChunkSpeaker{1, 0}));
  EXPECT_TRUE((regions.chunk_speakers[1] == ChunkSpeaker{2, 1}));
  EXPECT_THAT(regions.ranges[0], ElementsAre(SampleRange{100, 140}, SampleRange{160, 220}));
  EXPECT_THAT(regions.ranges[1], ElementsAre(SampleRange{260, 350}));
}

TEST(ChunkSpeakerToClusterTest, StopsWhenLabelsRunOut) {
  ::testing::internal::CaptureStderr();
  // Three chunk speakers but only two labels: the first two map to 4 and 5, and {1, 0} gets no
  // entry.
  const auto map = ConvertChunkSpeakerToCluster({{0, 0}, {0, 1}, {1, 0}}, {4, 5});
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("cluster_labels size mismatch: k=2, size=2"));
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at({0, 1}), 5);
}

TEST(ReLabelTest, MapsLocalSpeakersToClustersAndSkipsBadLabels) {
  const std::vector<Int32Matrix> activity = {Activity(3, {{{0, 0}}, {{2, 2}}, {{1, 2}}})};
  ChunkSpeakerToCluster map = {{{0, 0}, 1}, {{0, 1}, 1}, {{0, 2}, 7}};
  ::testing::internal::CaptureStderr();
  // The logged range shows two output columns. Local speakers 0 and 1 both go to cluster 1, while
  // speaker 2's label 7 is skipped, so frame 1 stays 0 and cluster 0 stays empty.
  const auto relabelled = ReLabel(activity, 1, map);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("ReLabel: new_speaker_index 7 out of range [0, 2), skipping"));
  ASSERT_EQ(relabelled.size(), 1u);
  EXPECT_THAT(Column(relabelled[0], 0), ElementsAre(0, 0, 0));
  EXPECT_THAT(Column(relabelled[0], 1), ElementsAre(1, 0, 1)) << "two local speakers united";
}

TEST(SelectTopSpeakersTest, OverlapWithOneSpeakerKeepsTheMostActiveCluster) {
  // Windows start at frames 0, 1 and 2; frame 2 is covered by all three, each with one
  // speaker: cluster 0 from the first window, cluster 1 from the other two.
  const auto meta = Meta(40, 10, 10);
  // The shift is one frame, so windows start at frames 0, 1 and 2, and speaker 0 of each is active
  // on all four of its frames.
  const std::vector<Int32Matrix> activity(3, Activity(4, {{{0, 3}}, {}}));
  const ChunkSpeakerToCluster map = {{{0, 0}, 0}, {{1, 0}, 1}, {{2, 0}, 1}};
  const std::vector<int32_t> speakers = EstimateSpeakerCountPerFrame(activity, meta);
  EXPECT_THAT(speakers, ElementsAre(1, 1, 1, 1, 1, 1, 0));
  const Int32Matrix counts = AggregateSpeakerActivity(ReLabel(activity, 1, map), 60, meta);
  EXPECT_THAT(Column(counts, 0), ElementsAre(1, 1, 1, 1, 0, 0, 0));
  // Cluster 1 gathers window 1 on frames 1 to 4 and window 2 on frames 2 to 5.
  EXPECT_THAT(Column(counts, 1), ElementsAre(0, 1, 2, 2, 2, 1, 0));
  const Int32Matrix active = SelectTopSpeakersPerFrame(counts, speakers);
  // Frame 1 is a 1-to-1 tie that goes to cluster 0, the lower index; from frame 2 on cluster 1's
  // higher count wins, and frame 6 has no speaker.
  EXPECT_THAT(Column(active, 0), ElementsAre(1, 1, 0, 0, 0, 0, 0));
  EXPECT_THAT(Column(active, 1), ElementsAre(0, 0, 1, 1, 1, 1, 0));
}

TEST(AggregateTest, PaddedLastWindowDropsFramesPastTheAudio) {
  const auto meta = Meta(40, 20, 10);
  const std::vector<Int32Matrix> relabelled(2, Activity(4, {{{0, 3}}}));
  // 60 samples hold windows [0,40) and [20,60) completely; with 50 the last window is padded and
  // the result has one frame fewer.
  EXPECT_EQ(AggregateSpeakerActivity(relabelled, 60, meta).rows(), 7) << "two full windows";
  EXPECT_EQ(AggregateSpeakerActivity(relabelled, 50, meta).rows(), 6);
}

TEST(TopkIndexTest, LargestFirstWithKClamped) {
  const int32_t values[] = {5, 1, 4};
  // Values 5, 1 and 4 sort to indices 0, 2 and 1; k above 3 is clamped, and k of 0 or below gives
  // nothing.
  EXPECT_THAT(TopkIndex(values, 3, 2), ElementsAre(0, 2));
  EXPECT_THAT(TopkIndex(values, 3, 3), ElementsAre(0, 2, 1));
  EXPECT_THAT(TopkIndex(values, 3, 9), ElementsAre(0, 2, 1));
  EXPECT_TRUE(TopkIndex(values, 3, 0).empty());
  EXPECT_TRUE(TopkIndex(values, 3, -1).empty());
}

// Frame f is at 0.25 f + 0.25 seconds (R = 4, Rs = 8, 16 Hz): exact in float.
TEST(ComputeResultTest, GapsUpToMinDurationOffAreClosed) {
  const auto meta = Meta(40, 20, 4);
  const Int32Matrix a = Activity(9, {{{0, 1}, {4, 6}}});
  // Runs end one frame after their last active frame, at 0.75 and 2.0, so the gap from 0.75 to
  // 1.25 is exactly 0.5 s: closed at 0.5 but kept at 0.49.
  EXPECT_THAT(Lines(ComputeResult(a, {}, meta, {0, 0.5f}), false),
              ElementsAre("0.250 -- 2.000 speaker_00"));
  EXPECT_THAT(Lines(ComputeResult(a, {}, meta, {0, 0.49f}), false),
              ElementsAre("0.250 -- 0.750 speaker_00", "1.250 -- 2.000 speaker_00"));
}

TEST(ComputeResultTest, SegmentsNotLongerThanMinDurationOnAreDropped) {
  const auto meta = Meta(40, 20, 4);
  const Int32Matrix a = Activity(9, {{{0, 1}, {4, 6}}});
  // The first segment, 0.25 to 0.75, lasts exactly 0.5 s, so it is dropped when the minimum is 0.5
  // and kept at 0.49.
  EXPECT_THAT(Lines(ComputeResult(a, {}, meta, {0.5f, 0.1f}), false),
              ElementsAre("1.250 -- 2.000 speaker_00"));
  EXPECT_THAT(Lines(ComputeResult(a, {}, meta, {0.49f, 0.1f}), false),
              ElementsAre("0.250 -- 0.750 speaker_00", "1.250 -- 2.000 speaker_00"));
}

TEST(ComputeResultTest, RunToTheEndStopsAtTheLastFrameSpeakerBySpeaker) {
  const auto meta = Meta(40, 20, 4);
  const Int32Matrix a = Activity(5, {{{0, 4}}, {{0, 0}, {2, 2}}});
  // Speaker 0's run reaches the last frame, 4, and ends at that frame's own time of 1.25, while
  // speaker 1's inner runs end one frame later, at 0.5 and 1.0.
  EXPECT_THAT(Lines(ComputeResult(a, {}, meta, {0, 0}), false),
              ElementsAre("0.250 -- 1.250 speaker_00", "0.250 -- 0.500 speaker_01",
                          "0.750 -- 1.000 speaker_01"));
}

TEST(ComputeResultTest, ConfidenceIsTheMeanOfOverlappingRanges) {
  const auto meta = Meta(40, 20, 4);
  const Int32Matrix a = Activity(9, {{{0, 1}, {4, 6}}, {{0, 3}}});
  // Speaker 0's first segment spans samples [4, 12), its second [20, 32).
  const ConfidenceMap confidences = {
      {0, {{0, 5, 0.5f}, {11, 13, 0.25f}, {12, 20, 0.9f}, {100, 200, 0.1f}}}};
  // Speaker 0's first segment, samples [4,12), overlaps only the 0.5 and 0.25 ranges, whose mean
  // is 0.375. The range starting at 12 touches neither segment, and speaker 1 has no ranges at
  // all.
  EXPECT_THAT(Lines(ComputeResult(a, confidences, meta, {0, 0}), true),
              ElementsAre("0.250 -- 0.750 speaker_00 confidence=0.375",
                          "1.250 -- 2.000 speaker_00 confidence=n/a",
                          "0.250 -- 1.250 speaker_01 confidence=n/a"));
}

TEST(MergeSegmentsTest, MergesRepeatedlyFromTheStart) {
  std::vector<OfflineSpeakerDiarizationSegment> s = {
      {0, 1, 0}, {1.5f, 2, 0}, {2.5f, 3, 0}, {5, 6, 0}};
  // Gaps of 0.5 s are merged one after another into 0 to 3, and the 2 s gap before 5 keeps the
  // last segment apart.
  MergeSegments(&s, 0.5f);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].ToString(false), "0.000 -- 3.000 speaker_00");
  EXPECT_EQ(s[1].ToString(false), "5.000 -- 6.000 speaker_00");
}

}  // namespace
}  // namespace trelvo
