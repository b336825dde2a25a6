// Frame-level steps of pyannote-style diarization: powerset decoding, speaker counts over
// the whole recording, single-speaker regions for embeddings, relabelling of each
// window's local speakers to global clusters, and segments from frame activity. All are
// deterministic functions of their inputs; the diarization pipeline runs them in order.
#ifndef TRELVO_CSRC_SPEAKER_ACTIVITY_H_
#define TRELVO_CSRC_SPEAKER_ACTIVITY_H_

#include <Eigen/Dense>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "csrc/offline-speaker-diarization-result.h"
#include "csrc/offline-speaker-segmentation-pyannote-model-meta-data.h"
#include "csrc/topk-index.h"

namespace trelvo {

using FloatMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Int32Matrix = Eigen::Matrix<int32_t, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// A local speaker of one window.
struct ChunkSpeaker {
  int32_t chunk;
  int32_t speaker;
  bool operator==(const ChunkSpeaker &other) const {
    return chunk == other.chunk && speaker == other.speaker;
  }
};

struct ChunkSpeakerHash {
  size_t operator()(const ChunkSpeaker &key) const;
};

using ChunkSpeakerToCluster = std::unordered_map<ChunkSpeaker, int32_t, ChunkSpeakerHash>;

// Sample range [first, second) of the input.
using SampleRange = std::pair<int32_t, int32_t>;

// Local speakers with enough single-speaker frames, and where in the input they talk alone.
struct SpeakerRegions {
  std::vector<ChunkSpeaker> chunk_speakers;
  std::vector<std::vector<SampleRange>> ranges;  // parallel to chunk_speakers
};

// A confidence of one cluster over a sample range [start, end).
struct ConfidenceEntry {
  int32_t start;
  int32_t end;
  float confidence;
};

// Cluster label to the confidences of its regions' sample ranges.
using ConfidenceMap = std::unordered_map<int32_t, std::vector<ConfidenceEntry>>;

// Post-processing of segments, in seconds.
struct SegmentDurations {
  float min_duration_on;   // a segment not longer than this is dropped
  float min_duration_off;  // same-speaker gaps up to this are closed
};

// Part of the input that one segmentation window covers.
struct WindowSpan {
  int32_t start;        // first input sample
  int32_t num_samples;  // input samples in the window; fewer than W: zero-padded
};

// Windows of W samples every H samples over n > 0 samples: full windows while they fit,
// then one zero-padded window for the rest, so that every sample is in a window.
std::vector<WindowSpan> SplitIntoWindows(int32_t n, int32_t window_size, int32_t window_shift);

// Number of powerset classes needed for the model's speakers and powerset size (P <= 2).
int32_t RequiredPowersetClasses(const PyannoteSegmentationMetaData &meta);

// C x S: row r marks the local speakers that powerset class r stands for. A powerset size
// above 2 is fatal.
Int32Matrix InitPowersetMapping(const PyannoteSegmentationMetaData &meta);

// Per frame the mapping row of the best class (lowest index on ties).
Int32Matrix PowersetToSpeakerActivity(const FloatMatrix &scores, const Int32Matrix &mapping);

// Global frames covered by `num_windows` windows, and the first global frame of window c.
int32_t NumGlobalFrames(const PyannoteSegmentationMetaData &meta, int32_t num_windows);
int32_t WindowStartFrame(const PyannoteSegmentationMetaData &meta, int32_t c);

// Most output frames a window may have so that every window, placed at its start frame,
// lies inside the global frames of any input.
int32_t MaxFramesPerWindow(const PyannoteSegmentationMetaData &meta);

// Global frames [start, start + count) that a window's first frames are added to.
struct FrameSpan {
  int32_t start;
  int32_t count;
};

// Where window c's `window_frames` frames go among `num_global_frames` global frames: at
// its start frame, cut at the last global frame. The start frame is computed in float, so
// far into a long input it can round one frame above the exact start that
// MaxFramesPerWindow allows for; the frame that would then fall past the end is left out.
FrameSpan WindowFrameSpan(const PyannoteSegmentationMetaData &meta, int32_t c,
                          int32_t window_frames, int32_t num_global_frames);

// Rounded mean number of active speakers per global frame.
std::vector<int32_t> EstimateSpeakerCountPerFrame(const std::vector<Int32Matrix> &activity,
                                                  const PyannoteSegmentationMetaData &meta);

// Copies with every frame of two or more active speakers cleared.
std::vector<Int32Matrix> DropOverlappedFrames(const std::vector<Int32Matrix> &activity);

// Local speakers active alone in at least 10 frames of a window, with their sample ranges.
SpeakerRegions CollectSpeakerRegions(const std::vector<Int32Matrix> &activity,
                                     const PyannoteSegmentationMetaData &meta);

// Cluster label of every region, in order; stops (with a log line) when labels run out.
ChunkSpeakerToCluster ConvertChunkSpeakerToCluster(const std::vector<ChunkSpeaker> &chunk_speakers,
                                                   const std::vector<int32_t> &labels);

// Per window F_w x (max_label + 1) activity over global clusters.
std::vector<Int32Matrix> ReLabel(const std::vector<Int32Matrix> &activity, int32_t max_label,
                                 const ChunkSpeakerToCluster &map);

// Sum of the relabelled windows over global frames; frames past the end of the audio of a
// zero-padded last window are cut off. `n` is the number of input samples.
Int32Matrix AggregateSpeakerActivity(const std::vector<Int32Matrix> &relabelled, int32_t n,
                                     const PyannoteSegmentationMetaData &meta);

// Per frame the `speakers[f]` clusters with the largest counts.
Int32Matrix SelectTopSpeakersPerFrame(const Int32Matrix &counts,
                                      const std::vector<int32_t> &speakers);

// Closes same-speaker gaps up to `gap` seconds, in place.
void MergeSegments(std::vector<OfflineSpeakerDiarizationSegment> *segments, float gap);

// Segments of every speaker column, merged and filtered, speaker by speaker.
OfflineSpeakerDiarizationResult ComputeResult(const Int32Matrix &activity,
                                              const ConfidenceMap &confidences,
                                              const PyannoteSegmentationMetaData &meta,
                                              const SegmentDurations &durations);

}  // namespace trelvo

#endif  // TRELVO_CSRC_SPEAKER_ACTIVITY_H_
