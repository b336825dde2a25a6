/*
 * Turns Whisper decoder output into timing: it masks logits so that sampled timestamp tokens stay
 * well formed, cuts a decoded token list into timed segments, and aligns tokens to audio frames by
 * dynamic time warping over cross-attention. For the alignment, each head's attention rows are
 * softmaxed, its columns standardised, its rows median-filtered, and the heads averaged. The
 * negated rows of the aligned tokens form a cost matrix, and the frame where the least-cost path
 * first enters a row becomes that token's start. ComputeTimestamps wraps the alignment, pads or
 * cuts it to the token count and clips durations that run past the last segment end.
 */
#include "csrc/offline-whisper-timestamps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "csrc/log.h"

namespace trelvo {
namespace {

// Suppressed logits are set to exactly this value, and the rules below test for it with ==.
constexpr float kNegInf = -std::numeric_limits<float>::infinity();
// Median7 is a fixed network for exactly this width, so changing the width also needs a new
// selection routine.
constexpr int32_t kMedianWidth = 7;
constexpr int32_t kMedianHalf = kMedianWidth / 2;

// Sets the logits of ids in [begin, end) to -inf; the range is clipped to the row.
void Suppress(float *logits, int32_t vocab_size, int64_t begin, int64_t end) {
  begin = std::clamp<int64_t>(begin, 0, vocab_size);
  end = std::clamp<int64_t>(end, begin, vocab_size);
  std::fill(logits + begin, logits + end, kNegInf);
}

// The largest of `n` values, -inf for none.
float MaxOf(const float *p, int64_t n) { return n > 0 ? *std::max_element(p, p + n) : kNegInf; }

// A row-major matrix of floats.
struct Matrix {
  Matrix(int32_t rows, int32_t cols, float value = 0)
      : rows(rows), cols(cols), data(static_cast<size_t>(rows) * cols, value) {}
  float *Row(int32_t r) { return data.data() + static_cast<size_t>(r) * cols; }
  const float *Row(int32_t r) const { return data.data() + static_cast<size_t>(r) * cols; }

  int32_t rows;
  int32_t cols;
  std::vector<float> data;
};

// Subtracting the largest value before exp keeps exp from overflowing; for an empty row the sum
// stays 0 and the division is skipped.
void SoftmaxRow(float *row, int32_t n) {
  const float largest = MaxOf(row, n);
  float sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    row[i] = std::exp(row[i] - largest);
    sum += row[i];
  }
  if (sum > 0) {
    for (int32_t i = 0; i < n; ++i) row[i] /= sum;
  }
}

// Every column to zero mean and unit variance over the rows.
void StandardiseColumns(Matrix *x) {
  // Sums are kept in double; the variance divides by the row count, and the 1e-9 keeps a constant
  // column from dividing by zero, so that column becomes all zeros. Example: a column of 1 and 3
  // has mean 2 and variance 1, giving -1 and 1.
  std::vector<double> mean(x->cols, 0.0), var(x->cols, 0.0);
  for (int32_t r = 0; r < x->rows; ++r) {
    const float *row = x->Row(r);
    for (int32_t t = 0; t < x->cols; ++t) mean[t] += row[t];
  }
  for (double &m : mean) m /= x->rows;
  for (int32_t r = 0; r < x->rows; ++r) {
    const float *row = x->Row(r);
    for (int32_t t = 0; t < x->cols; ++t) {
      const double d = row[t] - mean[t];
      var[t] += d * d;
    }
  }
  std::vector<float> scale(x->cols);
  for (int32_t t = 0; t < x->cols; ++t) scale[t] = 1.0f / std::sqrt(var[t] / x->rows + 1e-9);
  for (int32_t r = 0; r < x->rows; ++r) {
    float *row = x->Row(r);
    for (int32_t t = 0; t < x->cols; ++t) {
      row[t] = static_cast<float>((row[t] - mean[t]) * scale[t]);
    }
  }
}

// The index that position k (possibly outside [0, n)) reads: mirrored at both ends
// without repeating the edge, then clamped for rows shorter than the window.
int32_t MirrorIndex(int32_t k, int32_t n) {
  // Example with n = 5: k = -2 reads 2, k = 5 reads 3, k = 6 reads 2. With n = 2, k = -3 mirrors
  // to 3 and is clamped to 1. n must be at least 1.
  const int32_t m = k < 0 ? -k : (k >= n ? 2 * n - 2 - k : k);
  return std::clamp(m, 0, n - 1);
}

// Orders a pair: a gets the smaller value.
inline void Sort2(float *a, float *b) {
  const float lo = std::min(*a, *b);
  *b = std::max(*a, *b);
  *a = lo;
}

// The middle of 7 values by 13 compare-exchanges (a selection network; it runs for every
// value of every attention row, where a general selection would dominate the alignment).
float Median7(std::array<float, kMedianWidth> p) {
  Sort2(&p[0], &p[5]);
  Sort2(&p[0], &p[3]);
  Sort2(&p[1], &p[6]);
  Sort2(&p[2], &p[4]);
  Sort2(&p[0], &p[1]);
  Sort2(&p[3], &p[5]);
  Sort2(&p[2], &p[6]);
  Sort2(&p[2], &p[3]);
  Sort2(&p[3], &p[6]);
  Sort2(&p[4], &p[5]);
  Sort2(&p[1], &p[4]);
  Sort2(&p[1], &p[3]);
  Sort2(&p[3], &p[4]);
  return p[3];
}

// Median filter of width 7 over a row of n > 1 values, in place.
void MedianFilterRow(float *row, int32_t n, std::vector<float> *padded) {
  // The buffer is reused across rows and holds n + 6 values, so the window starting at t covers
  // positions t-3 .. t+3.
  padded->resize(n + 2 * kMedianHalf);
  for (int32_t k = -kMedianHalf; k < n + kMedianHalf; ++k) {
    (*padded)[k + kMedianHalf] = row[MirrorIndex(k, n)];
  }
  std::array<float, kMedianWidth> window;
  for (int32_t t = 0; t < n; ++t) {
    // Windows are read from the padded copy, not from `row`, because `row` is overwritten as t
    // advances; otherwise later medians would mix in already smoothed values.
    std::copy_n(padded->begin() + t, kMedianWidth, window.begin());
    row[t] = Median7(window);
  }
}

// The mean over heads of the softmaxed, standardised and smoothed attention,
// rows x frames (the first `frames` frames of every row).
Matrix AverageAttention(const WhisperAttention &a, int32_t frames) {
  Matrix average(a.num_rows, frames);
  Matrix x(a.num_rows, frames);
  std::vector<float> padded;
  for (int32_t h = 0; h < a.num_heads; ++h) {
    for (int32_t r = 0; r < a.num_rows; ++r) {
      // The attention is laid out [heads, rows, num_frames]; only the first `frames` of each row
      // are copied, so frames beyond the audio take no part in the softmax or anything after it.
      const float *src = a.data + (static_cast<size_t>(h) * a.num_rows + r) * a.num_frames;
      std::copy_n(src, frames, x.Row(r));
      SoftmaxRow(x.Row(r), frames);
    }
    StandardiseColumns(&x);
    for (int32_t r = 0; r < a.num_rows; ++r) {
      // A one-frame row is left unfiltered because MedianFilterRow needs n > 1.
      if (frames > 1) MedianFilterRow(x.Row(r), frames, &padded);
      float *dst = average.Row(r);
      const float *row = x.Row(r);
      for (int32_t t = 0; t < frames; ++t) dst[t] += row[t];
    }
  }
  const float scale = 1.0f / a.num_heads;
  for (float &v : average.data) v *= scale;
  return average;
}

// The rows after the start sequence that align with text: rows of timestamp tokens are
// left out, except the first one after the start sequence.
std::vector<int32_t> AlignedRows(int32_t num_rows, int32_t sot_length,
                                 const std::vector<int32_t> &timestamp_rows) {
  std::vector<bool> excluded(num_rows, false);
  bool first_kept = false;
  // Out-of-range rows are skipped. Only the first listed row at or past sot_length is kept.
  // Example: sot_length 1, four rows, list {-5, 0, 1, 2, 99}: -5 and 99 are skipped, 1 is kept, 2
  // is excluded, so rows 1 and 3 are aligned.
  for (const int32_t r : timestamp_rows) {
    if (r < 0 || r >= num_rows) continue;
    if (r >= sot_length && !first_kept) {
      first_kept = true;
    } else {
      excluded[r] = true;
    }
  }
  std::vector<int32_t> rows;
  // A negative sot_length starts from row 0.
  for (int32_t r = std::max(sot_length, 0); r < num_rows; ++r) {
    if (!excluded[r]) rows.push_back(r);
  }
  return rows;
}

// The monotonic path of least cost through `cost` (rows x frames) from (0, 0) to the
// last row and frame, as (row, frame) pairs in path order.
std::vector<std::pair<int32_t, int32_t>> DtwPath(const Matrix &cost) {
  const int32_t rows = cost.rows, cols = cost.cols;
  // The extra border row and column of +inf, with 0 in the corner, make every path start at cell
  // (0, 0) of `cost`.
  Matrix d(rows + 1, cols + 1, std::numeric_limits<float>::infinity());
  std::vector<int8_t> trace(static_cast<size_t>(rows + 1) * (cols + 1), -1);
  auto at = [cols](int32_t i, int32_t t) { return static_cast<size_t>(i) * (cols + 1) + t; };
  d.data[0] = 0;
  for (int32_t t = 1; t <= cols; ++t) {
    for (int32_t i = 1; i <= rows; ++i) {
      const float c0 = d.data[at(i - 1, t - 1)];
      const float c1 = d.data[at(i - 1, t)];
      const float c2 = d.data[at(i, t - 1)];
      float best = c2;
      int8_t move = 2;
      // Ties go to the diagonal first, then the row above (c1), and otherwise the frame before
      // (c2, the default).
      if (c0 <= c1 && c0 <= c2) {
        best = c0;
        move = 0;
      } else if (c1 <= c0 && c1 <= c2) {
        best = c1;
        move = 1;
      }
      d.data[at(i, t)] = cost.Row(i - 1)[t - 1] + best;
      trace[at(i, t)] = move;
    }
  }
  // On the border, the back-walk is steered to the origin: leftward along row 0 and upward along
  // column 0.
  for (int32_t t = 0; t <= cols; ++t) trace[at(0, t)] = 2;
  for (int32_t i = 0; i <= rows; ++i) trace[at(i, 0)] = 1;

  std::vector<std::pair<int32_t, int32_t>> path;
  int32_t i = rows, t = cols;
  while (i > 0 || t > 0) {
    // Cells on the border are recorded with a -1 coordinate; they are removed after the reversal.
    path.emplace_back(i - 1, t - 1);
    const int8_t move = trace[at(i, t)];
    if (move == 0) {
      --i;
      --t;
    } else if (move == 1) {
      --i;
    } else {
      --t;
    }
  }
  std::reverse(path.begin(), path.end());
  path.erase(std::remove_if(path.begin(), path.end(),
                            [](const auto &p) { return p.first < 0 || p.second < 0; }),
             path.end());
  return path;
}

}  // namespace

void ApplyTimestampRules(float *logits, int32_t vocab_size, const std::vector<int64_t> &tokens,
                         int32_t sample_begin, int32_t timestamp_begin, int32_t no_timestamps,
                         int32_t eot, int32_t max_initial_timestamp) {
  const int64_t v = vocab_size;
  const int64_t tb = timestamp_begin;
  // The no-timestamps token is never allowed once timestamps are being sampled.
  if (no_timestamps >= 0 && no_timestamps < vocab_size) logits[no_timestamps] = kNegInf;

  const auto total = static_cast<int64_t>(tokens.size());
  const int64_t begin = std::clamp<int64_t>(sample_begin, 0, total);
  const int64_t n = total - begin;
  const bool last_is_ts = n >= 1 && tokens[total - 1] >= tb;
  // With fewer than two sampled tokens, this counts as a stamp, so a single lone stamp is treated
  // as a closed pair.
  const bool penultimate_is_ts = n < 2 || tokens[total - 2] >= tb;
  std::optional<int64_t> last_ts;
  for (int64_t i = total - 1; i >= begin; --i) {
    if (tokens[i] >= tb) {
      last_ts = tokens[i];
      break;
    }
  }

  // The first sampled token must be a timestamp. Example: tb 5 and a limit of 50 leave ids 5..55;
  // a limit past the vocabulary is clamped to the last id.
  if (n == 0) {
    Suppress(logits, vocab_size, 0, tb);
    if (max_initial_timestamp >= 0) {
      const int64_t last_allowed = std::min(tb + max_initial_timestamp, v - 1);
      Suppress(logits, vocab_size, last_allowed + 1, v);
    }
  } else if (last_is_ts && penultimate_is_ts) {
    Suppress(logits, vocab_size, tb, v);
  } else if (last_is_ts) {
    Suppress(logits, vocab_size, 0, eot);
    Suppress(logits, vocab_size, static_cast<int64_t>(eot) + 1, tb);
  }

  if (last_ts) {
    // Timestamps never decrease. After a lone closing stamp, the same value may open the next
    // segment; otherwise the next stamp must be strictly later. Example: last_ts 10 followed by
    // text allows ids from 11.
    const int64_t lower = (last_is_ts && !penultimate_is_ts) ? *last_ts : *last_ts + 1;
    Suppress(logits, vocab_size, tb, lower);
  }

  // After text, if the summed probability of the timestamps (log-sum-exp) beats every single id
  // below tb, all of those ids are suppressed. Example: 94 zero logits give about 4.54 > 0, so a
  // stamp is forced, while a text logit of 10 survives.
  if (n >= 1 && !last_is_ts && tb < v) {
    const float m = MaxOf(logits + tb, v - tb);
    // If every stamp is suppressed, the rule stops here, which keeps log(0) out of the sum.
    if (m == kNegInf) return;
    double sum = 0;
    for (int64_t i = tb; i < v; ++i) {
      if (logits[i] != kNegInf) sum += std::exp(logits[i] - m);
    }
    const double log_sum = std::log(sum) + m;
    if (MaxOf(logits, std::min(tb, v)) < log_sum) Suppress(logits, vocab_size, 0, tb);
  }
}

std::vector<OfflineWhisperSegment> ExtractSegments(const std::vector<int32_t> &tokens,
                                                   int32_t timestamp_begin, int32_t eot) {
  std::vector<OfflineWhisperSegment> segments;
  bool inside = false;
  float start = 0;
  std::vector<int32_t> text;
  auto close = [&](float end) {
    segments.push_back({start, end, std::move(text)});
    text.clear();
  };
  // Text before the first stamp is dropped. Each stamp closes the open segment only if it holds
  // text, then starts a new one; eot, or the end of the list, closes it with end -1. Example: {a,
  // ts0, b, ts1, ts1, c} gives [0, 1] {b} and [1, -1] {c}.
  for (const int32_t t : tokens) {
    if (t == eot) {
      if (inside && !text.empty()) close(-1);
      return segments;
    }
    if (t >= timestamp_begin) {
      const float x = static_cast<float>(t - timestamp_begin) * kWhisperSecondsPerFrame;
      if (inside && !text.empty()) close(x);
      start = x;
      inside = true;
    } else if (inside) {
      text.push_back(t);
    }
  }
  if (inside && !text.empty()) close(-1);
  return segments;
}

WhisperTokenTimes ComputeDtwTimestamps(const WhisperAttention &attention, int32_t num_audio_frames,
                                       int32_t sot_length, int32_t num_tokens,
                                       const std::vector<int32_t> &timestamp_rows) {
  const WhisperAttention &a = attention;
  if (a.num_heads < 1 || a.num_rows < 1 || a.num_frames < 1 || num_tokens < 1 || !a.data) {
    return {};
  }
  // A positive audio length shorter than the attention width limits the frames; otherwise every
  // frame is used.
  const int32_t frames =
      (num_audio_frames > 0 && num_audio_frames < a.num_frames) ? num_audio_frames : a.num_frames;
  const Matrix average = AverageAttention(a, frames);

  const std::vector<int32_t> rows = AlignedRows(a.num_rows, sot_length, timestamp_rows);
  // At least two aligned rows are needed; otherwise the result is empty and ComputeTimestamps pads
  // it.
  if (rows.size() <= 1) return {};
  Matrix cost(static_cast<int32_t>(rows.size()), frames);
  for (int32_t k = 0; k < cost.rows; ++k) {
    const float *src = average.Row(rows[k]);
    float *dst = cost.Row(k);
    // The cost is negated so that strong attention becomes low cost on the path.
    for (int32_t t = 0; t < frames; ++t) dst[t] = -src[t];
  }

  const std::vector<std::pair<int32_t, int32_t>> path = DtwPath(cost);
  std::vector<int32_t> jumps;
  for (size_t p = 0; p < path.size(); ++p) {
    // A start is recorded at the frame where the path first enters each aligned row; jumps[0]
    // belongs to the first aligned row.
    if (p == 0 || path[p].first != path[p - 1].first) jumps.push_back(path[p].second);
  }

  WhisperTokenTimes times;
  times.starts.reserve(num_tokens);
  times.durations.reserve(num_tokens);
  const float end_of_audio = static_cast<float>(frames) * kWhisperSecondsPerFrame;
  for (int32_t j = 0; j < num_tokens; ++j) {
    if (j < static_cast<int32_t>(jumps.size())) {
      const float start = static_cast<float>(jumps[j]) * kWhisperSecondsPerFrame;
      // Each token lasts until the next start, and the last one until the end of the audio.
      // Example: starts 0 and 2.90 s over 195 frames (3.90 s) give 2.90 s and 1.00 s.
      const float duration =
          j + 1 < static_cast<int32_t>(jumps.size())
              ? static_cast<float>(jumps[j + 1]) * kWhisperSecondsPerFrame - start
              : std::max(end_of_audio - start, 0.0f);
      times.starts.push_back(start);
      times.durations.push_back(duration);
    } else {
      // Tokens beyond the path repeat the last start with no duration.
      times.starts.push_back(times.starts.empty() ? 0.0f : times.starts.back());
      times.durations.push_back(0.0f);
    }
  }
  return times;
}

WhisperTokenTimes ComputeTimestamps(int32_t num_tokens, const WhisperAttention &attention,
                                    int32_t num_audio_frames, int32_t sot_length,
                                    const std::vector<int32_t> &timestamp_rows,
                                    std::optional<float> last_segment_end) {
  WhisperTokenTimes times =
      ComputeDtwTimestamps(attention, num_audio_frames, sot_length, num_tokens, timestamp_rows);
  // A negative token count is treated as zero.
  const size_t m = std::max(num_tokens, 0);
  if (times.starts.size() != m) {
    TRELVO_LOGE("DTW returned %zu timestamps for %zu tokens, padding/truncating",
                times.starts.size(), m);
  }
  const float last = times.starts.empty() ? 0.0f : times.starts.back();
  // The times are padded with the last start and zero durations, or truncated, so that both lists
  // hold exactly m values.
  times.starts.resize(m, last);
  times.durations.resize(m, 0.0f);
  // Only a positive last segment end clips. A token ending more than 0.5 s past it is cut to end
  // there: 2.90 + 1.00 > 3.00 + 0.5 gives 0.10, while 2.20 + 1.20 is kept.
  if (last_segment_end && !times.starts.empty() && *last_segment_end > 0) {
    const float e = *last_segment_end;
    for (size_t j = 0; j < m; ++j) {
      if (times.starts[j] + times.durations[j] > e + 0.5f) {
        times.durations[j] = std::max(e - times.starts[j], 0.0f);
      }
    }
  }
  return times;
}

}  // namespace trelvo
