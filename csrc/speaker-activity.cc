/*
 * Turns per-window segmentation output into diarization segments. Windows are laid over the input,
 * and each window's powerset scores become local speaker activity. Solo regions are then collected
 * for embeddings, and local speakers are relabelled to global clusters and summed over global
 * frames. Next the estimated number of clusters is kept per frame, and runs of activity become
 * merged, filtered segments. Every window is placed on one grid of global frames, each
 * receptive_field_shift samples long, through WindowStartFrame and WindowFrameSpan. Counting,
 * relabelling and aggregation must therefore get the same metadata and the same window order. The
 * index of a window in these vectors is the chunk of its ChunkSpeaker keys.
 */
#include "csrc/speaker-activity.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

#include "csrc/log.h"

namespace trelvo {

// Mixes the fields in order with shifts and an added constant, so swapped fields usually hash
// differently; equal keys are still decided by operator==.
size_t ChunkSpeakerHash::operator()(const ChunkSpeaker &key) const {
  size_t h = 0;
  for (const int32_t x : {key.chunk, key.speaker}) {
    h ^= std::hash<int32_t>()(x) + 0x9e3779b9 + (h << 6) + (h >> 2);
  }
  return h;
}

std::vector<WindowSpan> SplitIntoWindows(int32_t n, int32_t window_size, int32_t window_shift) {
  // An input no longer than one window gives a single window at 0 holding all n samples.
  if (n <= window_size) return {{0, n}};
  std::vector<WindowSpan> windows;
  // Example: n=100, W=40, H=25 gives (60)/25+1 = 3 full windows at 0, 25 and 50, then 60%25=10 > 0
  // adds a window at 75 with 25 samples.
  const int32_t num_full = (n - window_size) / window_shift + 1;
  for (int32_t i = 0; i < num_full; ++i) windows.push_back({i * window_shift, window_size});
  // When (n-W) is a multiple of H, the last full window already ends at n and no padded window is
  // added.
  if ((n - window_size) % window_shift > 0) {
    const int32_t start = num_full * window_shift;
    windows.push_back({start, n - start});
  }
  return windows;
}

// One empty class, one per speaker and one per pair: S=3, P=2 gives 1+3+3 = 7.
int32_t RequiredPowersetClasses(const PyannoteSegmentationMetaData &meta) {
  const int32_t s = meta.num_speakers;
  int32_t classes = 1;
  if (meta.powerset_max_classes >= 1) classes += s;
  if (meta.powerset_max_classes >= 2) classes += s * (s - 1) / 2;
  return classes;
}

Int32Matrix InitPowersetMapping(const PyannoteSegmentationMetaData &meta) {
  const int32_t num_speakers = meta.num_speakers;
  // Row 0 stays all zero as the class with no speaker; meta.num_classes must be at least
  // RequiredPowersetClasses(meta) for every row below to fit.
  Int32Matrix mapping = Int32Matrix::Zero(meta.num_classes, num_speakers);
  int32_t row = 1;
  for (int32_t k = 1; k <= meta.powerset_max_classes; ++k) {
    if (k == 1) {
      // Rows 1..S mark one speaker each.
      for (int32_t j = 0; j < num_speakers; ++j, ++row) mapping(row, j) = 1;
    } else if (k == 2) {
      // Pairs (j, m) with j < m follow in order: for S=3, rows 4, 5 and 6 are {0,1}, {0,2} and
      // {1,2}.
      for (int32_t j = 0; j < num_speakers; ++j) {
        for (int32_t m = j + 1; m < num_speakers; ++m, ++row) {
          mapping(row, j) = 1;
          mapping(row, m) = 1;
        }
      }
    } else {
      TRELVO_FATAL("powerset_max_classes = %d is currently not supported!", k);
    }
  }
  return mapping;
}

Int32Matrix PowersetToSpeakerActivity(const FloatMatrix &scores, const Int32Matrix &mapping) {
  Int32Matrix activity(scores.rows(), mapping.cols());
  for (Eigen::Index f = 0; f < scores.rows(); ++f) {
    Eigen::Index best = 0;
    for (Eigen::Index c = 1; c < scores.cols(); ++c) {
      if (scores(f, c) > scores(f, best)) best = c;
    }
    // Copies the S-wide row of the winning class, so scores must have one column per mapping row.
    activity.row(f) = mapping.row(best);
  }
  return activity;
}

int32_t NumGlobalFrames(const PyannoteSegmentationMetaData &meta, int32_t num_windows) {
  // The last window starts at (num_windows-1)*H and spans W samples; the product is taken in int64
  // so long inputs do not overflow.
  const int64_t samples =
      static_cast<int64_t>(num_windows - 1) * meta.window_shift + meta.window_size;
  // Example: W=1000, H=500, R=100 and 2 windows give 1500 samples, so 15+1 = 16 frames.
  return static_cast<int32_t>(samples / meta.receptive_field_shift + 1);
}

int32_t WindowStartFrame(const PyannoteSegmentationMetaData &meta, int32_t c) {
  // Start sample over the frame shift, rounded to nearest with halves going up: H=250, R=100 puts
  // window 1 at 2.5, which lround makes 3.
  const float frames = static_cast<float>(static_cast<int64_t>(c) * meta.window_shift) /
                       static_cast<float>(meta.receptive_field_shift);
  return static_cast<int32_t>(std::lround(frames));
}

int32_t MaxFramesPerWindow(const PyannoteSegmentationMetaData &meta) {
  // A window starting r samples past a frame boundary (r = c * H mod R, a multiple of
  // g = gcd(H, R)) has floor((r + W) / R) + 1 - round(r / R) frames of room up to the
  // end of the global frames. The least room is at r = 0 or at the first r that rounds up.
  const int64_t shift = meta.receptive_field_shift;
  const int64_t size = meta.window_size;
  // At r = 0 the room is every frame from the window start to its last sample.
  int64_t room = size / shift + 1;
  const int64_t g = std::gcd(static_cast<int64_t>(meta.window_shift), shift);
  // (R+1)/2 is the smallest remainder that lround rounds up, raised to a multiple of g since r
  // only takes such values.
  const int64_t rounds_up = ((shift + 1) / 2 + g - 1) / g * g;
  // Example: W=1000, R=100, H=250 gives g=50 and rounds_up=50, so room = min(11, 1050/100) = 10.
  if (rounds_up < shift) room = std::min(room, (rounds_up + size) / shift);
  return static_cast<int32_t>(room);
}

FrameSpan WindowFrameSpan(const PyannoteSegmentationMetaData &meta, int32_t c,
                          int32_t window_frames, int32_t num_global_frames) {
  // Clamping keeps the span inside the buffer when rounding puts the start at or past the end.
  const int32_t start = std::min(WindowStartFrame(meta, c), num_global_frames);
  // The count is cut at the last global frame and is never negative; it is zero when start equals
  // num_global_frames.
  return {start, std::max(0, std::min(window_frames, num_global_frames - start))};
}

std::vector<int32_t> EstimateSpeakerCountPerFrame(const std::vector<Int32Matrix> &activity,
                                                  const PyannoteSegmentationMetaData &meta) {
  const int32_t num_frames = NumGlobalFrames(meta, static_cast<int32_t>(activity.size()));
  std::vector<float> count(num_frames, 0);
  std::vector<float> weight(num_frames, 0);
  for (size_t c = 0; c < activity.size(); ++c) {
    const FrameSpan span = WindowFrameSpan(meta, static_cast<int32_t>(c),
                                           static_cast<int32_t>(activity[c].rows()), num_frames);
    for (int32_t i = 0; i < span.count; ++i) {
      // Adds how many local speakers are active in this window's frame i.
      count[span.start + i] += static_cast<float>(activity[c].row(i).sum());
      weight[span.start + i] += 1;
    }
  }
  std::vector<int32_t> speakers(num_frames);
  for (int32_t f = 0; f < num_frames; ++f) {
    // Mean over the windows covering the frame, rounded half up by +0.5 and truncation; the 1e-12
    // keeps an uncovered frame at 0. Example: 1, 2 and 2 give 5/3 ≈ 1.67, which becomes 2.
    speakers[f] = static_cast<int32_t>(count[f] / (weight[f] + 1e-12f) + 0.5f);
  }
  return speakers;
}

std::vector<Int32Matrix> DropOverlappedFrames(const std::vector<Int32Matrix> &activity) {
  // Works on a copy, so the caller's activity keeps its overlap frames for counting and
  // relabelling.
  std::vector<Int32Matrix> cleared = activity;
  for (Int32Matrix &m : cleared) {
    for (Eigen::Index f = 0; f < m.rows(); ++f) {
      // Only frames with at most one active local speaker stay, so the ranges below cover solo
      // speech.
      if (m.row(f).sum() >= 2) m.row(f).setZero();
    }
  }
  return cleared;
}

SpeakerRegions CollectSpeakerRegions(const std::vector<Int32Matrix> &activity,
                                     const PyannoteSegmentationMetaData &meta) {
  // A local speaker with fewer solo frames gets no region, so a map built from these regions has
  // no entry for it and ReLabel drops its activity.
  constexpr int32_t kMinFrames = 10;
  const std::vector<Int32Matrix> alone = DropOverlappedFrames(activity);
  SpeakerRegions regions;
  int32_t offset = 0;
  for (size_t c = 0; c < alone.size(); ++c, offset += meta.window_shift) {
    const Int32Matrix &a = alone[c];
    const int32_t num_frames = static_cast<int32_t>(a.rows());
    // Spreads the window's frames evenly over W samples from the window's offset: 10 frames,
    // W=1000 and offset 500 map frame 3 to 800.
    auto sample = [&](int32_t x) {
      return static_cast<int32_t>(static_cast<float>(x) / static_cast<float>(num_frames) *
                                      static_cast<float>(meta.window_size) +
                                  static_cast<float>(offset));
    };
    for (int32_t j = 0; j < a.cols(); ++j) {
      if (a.col(j).sum() < kMinFrames) continue;
      std::vector<SampleRange> ranges;
      int32_t run_start = -1;
      // Run-length scan of column j: a run opens at an active frame and closes at the next
      // inactive one.
      for (int32_t f = 0; f < num_frames; ++f) {
        if (a(f, j) != 0 && run_start < 0) {
          run_start = f;
        } else if (a(f, j) == 0 && run_start >= 0) {
          // The range is [sample(start), sample(f)), ending where the first inactive frame begins.
          ranges.emplace_back(sample(run_start), sample(f));
          run_start = -1;
        }
      }
      // A run still open at the window's end closes at the start sample of the last frame.
      if (run_start >= 0) ranges.emplace_back(sample(run_start), sample(num_frames - 1));
      // Key and ranges are pushed together, so the two vectors stay parallel.
      regions.chunk_speakers.push_back({static_cast<int32_t>(c), j});
      regions.ranges.push_back(std::move(ranges));
    }
  }
  return regions;
}

ChunkSpeakerToCluster ConvertChunkSpeakerToCluster(const std::vector<ChunkSpeaker> &chunk_speakers,
                                                   const std::vector<int32_t> &labels) {
  ChunkSpeakerToCluster map;
  // Labels are matched to regions by position.
  for (size_t i = 0; i < chunk_speakers.size(); ++i) {
    if (i >= labels.size()) {
      TRELVO_LOGE("cluster_labels size mismatch: k=%d, size=%d", static_cast<int32_t>(i),
                  static_cast<int32_t>(labels.size()));
      // With fewer labels than regions, the pairs mapped so far are returned.
      return map;
    }
    // A repeated key takes the later label.
    map[chunk_speakers[i]] = labels[i];
  }
  return map;
}

std::vector<Int32Matrix> ReLabel(const std::vector<Int32Matrix> &activity, int32_t max_label,
                                 const ChunkSpeakerToCluster &map) {
  const int32_t num_clusters = max_label + 1;
  std::vector<Int32Matrix> relabelled;
  relabelled.reserve(activity.size());
  for (size_t c = 0; c < activity.size(); ++c) {
    const Int32Matrix &a = activity[c];
    // Starts from zero, so clusters no local speaker maps to stay inactive in this window.
    Int32Matrix out = Int32Matrix::Zero(a.rows(), num_clusters);
    for (int32_t j = 0; j < a.cols(); ++j) {
      const auto it = map.find({static_cast<int32_t>(c), j});
      // A local speaker without a cluster contributes nothing.
      if (it == map.end()) continue;
      const int32_t t = it->second;
      if (t < 0 || t >= num_clusters) {
        TRELVO_LOGE("ReLabel: new_speaker_index %d out of range [0, %d), skipping", t,
                    num_clusters);
        continue;
      }
      for (Eigen::Index f = 0; f < a.rows(); ++f) {
        // Local speakers mapped to the same cluster combine into a single 1, not a count.
        if (a(f, j) != 0) out(f, t) = 1;
      }
    }
    relabelled.push_back(std::move(out));
  }
  return relabelled;
}

Int32Matrix AggregateSpeakerActivity(const std::vector<Int32Matrix> &relabelled, int32_t n,
                                     const PyannoteSegmentationMetaData &meta) {
  const int32_t num_frames = NumGlobalFrames(meta, static_cast<int32_t>(relabelled.size()));
  // The width is taken from the first window, since ReLabel gives every window max_label + 1
  // columns.
  const Eigen::Index num_clusters = relabelled.empty() ? 0 : relabelled[0].cols();
  Int32Matrix counts = Int32Matrix::Zero(num_frames, num_clusters);
  for (size_t c = 0; c < relabelled.size(); ++c) {
    const FrameSpan span = WindowFrameSpan(meta, static_cast<int32_t>(c),
                                           static_cast<int32_t>(relabelled[c].rows()), num_frames);
    // Only the first span.count frames of each window are added. Overlapping windows add up, so a
    // cell holds the number of windows in which that cluster is active there.
    counts.middleRows(span.start, span.count) += relabelled[c].topRows(span.count);
  }
  // Same test as SplitIntoWindows: only a zero-padded last window reaches past the audio.
  if ((n - meta.window_size) % meta.window_shift > 0) {
    // Keeps frames up to the one holding sample n, never more than exist: n=1050 and R=100 keep 11
    // frames.
    const int32_t kept = std::min(n / meta.receptive_field_shift, num_frames - 1) + 1;
    return counts.topRows(kept);
  }
  return counts;
}

Int32Matrix SelectTopSpeakersPerFrame(const Int32Matrix &counts,
                                      const std::vector<int32_t> &speakers) {
  const int32_t num_clusters = static_cast<int32_t>(counts.cols());
  Int32Matrix active = Int32Matrix::Zero(counts.rows(), counts.cols());
  for (Eigen::Index f = 0; f < counts.rows(); ++f) {
    // speakers must have an entry for every row of counts.
    const int32_t k = speakers[f];
    // A frame with an estimate of zero speakers stays all zero.
    if (k <= 0) continue;
    // The row is contiguous because the matrix is row-major, so its data pointer covers exactly
    // num_clusters counts.
    for (const int32_t i : TopkIndex(counts.row(f).data(), num_clusters, k)) {
      if (i >= 0 && i < num_clusters) active(f, i) = 1;
    }
  }
  return active;
}

void MergeSegments(std::vector<OfflineSpeakerDiarizationSegment> *segments, float gap) {
  // Restarts the scan after each merge, since the joined segment may now reach the next one; it
  // stops after a pass that merges nothing.
  bool merged = true;
  while (merged) {
    merged = false;
    for (size_t i = 0; i + 1 < segments->size(); ++i) {
      auto joined = (*segments)[i].Merge((*segments)[i + 1], gap);
      if (joined) {
        (*segments)[i] = *joined;
        segments->erase(segments->begin() + i + 1);
        merged = true;
        break;
      }
    }
  }
}

namespace {

// Mean confidence of the entries overlapping the segment's sample span, -2 without any.
float SegmentConfidence(const OfflineSpeakerDiarizationSegment &segment,
                        const std::vector<ConfidenceEntry> &entries, int32_t sample_rate) {
  const float sr = static_cast<float>(sample_rate);
  // Segment seconds become sample indices by truncation.
  const int32_t start = static_cast<int32_t>(sr * segment.Start());
  const int32_t end = static_cast<int32_t>(sr * segment.End());
  double sum = 0;
  int32_t count = 0;
  for (const ConfidenceEntry &e : entries) {
    // Half-open overlap test: an entry that only touches the segment at an end does not count.
    if (e.end > start && e.start < end) {
      sum += e.confidence;
      ++count;
    }
  }
  return count > 0 ? static_cast<float>(sum / count) : kConfidenceNotAvailable;
}

}  // namespace

OfflineSpeakerDiarizationResult ComputeResult(const Int32Matrix &activity,
                                              const ConfidenceMap &confidences,
                                              const PyannoteSegmentationMetaData &meta,
                                              const SegmentDurations &durations) {
  // Frame f is placed f frame shifts in, plus half the receptive field: R=160, size 400 and 16000
  // Hz give frame 100 at 1.0125 s.
  const float scale =
      static_cast<float>(meta.receptive_field_shift) / static_cast<float>(meta.sample_rate);
  const float offset = static_cast<float>(meta.receptive_field_size * 0.5 / meta.sample_rate);
  auto time = [scale, offset](Eigen::Index f) { return static_cast<float>(f) * scale + offset; };

  OfflineSpeakerDiarizationResult result;
  const Eigen::Index num_frames = activity.rows();
  for (int32_t w = 0; w < activity.cols(); ++w) {
    std::vector<OfflineSpeakerDiarizationSegment> segments;
    Eigen::Index run_start = -1;
    // Same run-length scan as for regions, here over one global cluster column.
    for (Eigen::Index f = 0; f < num_frames; ++f) {
      if (activity(f, w) != 0 && run_start < 0) {
        run_start = f;
      } else if (activity(f, w) == 0 && run_start >= 0) {
        // The segment ends at the time of the first inactive frame.
        segments.emplace_back(time(run_start), time(f), w);
        run_start = -1;
      }
    }
    if (run_start >= 0) segments.emplace_back(time(run_start), time(num_frames - 1), w);

    // Merging comes before the length filter, so short pieces across small gaps can join into a
    // segment that survives it.
    MergeSegments(&segments, durations.min_duration_off);
    // Looked up once per cluster; a cluster without entries leaves the confidence of its segments
    // unset here.
    const auto entries = confidences.find(w);
    for (OfflineSpeakerDiarizationSegment &s : segments) {
      if (s.End() - s.Start() <= durations.min_duration_on) continue;
      if (entries != confidences.end()) {
        s.SetConfidence(SegmentConfidence(s, entries->second, meta.sample_rate));
      }
      // Segments are added cluster by cluster in column order, and by time within each cluster.
      result.Add(s);
    }
  }
  return result;
}

}  // namespace trelvo
