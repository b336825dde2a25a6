// Time in Whisper results, both ways the models give it: timestamp tokens (token
// `timestamp_begin` + k stands for k x 0.02 s) constrained step by step and cut into
// segments, and per-token times aligned from the decoder's cross-attention weights by
// dynamic time warping. Plain functions; the greedy search and the recognizer call them.
#ifndef TRELVO_CSRC_OFFLINE_WHISPER_TIMESTAMPS_H_
#define TRELVO_CSRC_OFFLINE_WHISPER_TIMESTAMPS_H_

#include <cstdint>
#include <optional>
#include <vector>

namespace trelvo {

// Seconds per timestamp step and per encoder frame.
constexpr float kWhisperSecondsPerFrame = 0.02f;

struct OfflineWhisperSegment {
  float start = 0;              // seconds
  float end = -1;               // seconds; -1: open, to the end of the audio
  std::vector<int32_t> tokens;  // text tokens, timestamp tokens excluded
};

// Cross-attention weights laid out heads x rows x frames; row r belongs to the token at
// position r of the whole decoder input (start sequence first). Does not own `data`.
struct WhisperAttention {
  const float *data = nullptr;
  int32_t num_heads = 0;
  int32_t num_rows = 0;
  int32_t num_frames = 0;
};

// Start and duration in seconds of every token.
struct WhisperTokenTimes {
  std::vector<float> starts;
  std::vector<float> durations;
};

// Masks `logits` (vocab_size values, in place, with -inf) so that the next token keeps
// the timestamp tokens valid: the first decoded token is a timestamp (at most index
// `max_initial_timestamp` when that is >= 0), timestamps come in pairs around text,
// never decrease, and are forced when together they outweigh every text token.
// `tokens` is the whole decoder input so far; the decoded part starts at `sample_begin`.
void ApplyTimestampRules(float *logits, int32_t vocab_size, const std::vector<int64_t> &tokens,
                         int32_t sample_begin, int32_t timestamp_begin, int32_t no_timestamps,
                         int32_t eot, int32_t max_initial_timestamp);

// Cuts decoded tokens into segments at timestamp tokens. Text before the first timestamp
// is dropped, equal neighbouring stamps give no empty segment, and text after the last
// stamp becomes an open segment.
std::vector<OfflineWhisperSegment> ExtractSegments(const std::vector<int32_t> &tokens,
                                                   int32_t timestamp_begin, int32_t eot);

// Token times from the attention of the rows after the start sequence (`sot_length`
// rows), without the rows where timestamp tokens but the first were fed
// (`timestamp_rows`); only the first `num_audio_frames` frames take part when that is
// positive and below the attention width. Either `num_tokens` entries each or none.
WhisperTokenTimes ComputeDtwTimestamps(const WhisperAttention &attention, int32_t num_audio_frames,
                                       int32_t sot_length, int32_t num_tokens,
                                       const std::vector<int32_t> &timestamp_rows);

// ComputeDtwTimestamps fitted to exactly `num_tokens` entries (missing ones repeat the
// last start with duration 0); durations that run more than 0.5 s past a given positive
// `last_segment_end` are cut at it.
WhisperTokenTimes ComputeTimestamps(int32_t num_tokens, const WhisperAttention &attention,
                                    int32_t num_audio_frames, int32_t sot_length,
                                    const std::vector<int32_t> &timestamp_rows,
                                    std::optional<float> last_segment_end);

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_WHISPER_TIMESTAMPS_H_
