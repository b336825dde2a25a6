/*
 * Computes pitch features as samples arrive. OnlinePitchFeatureImpl resamples the input to the
 * analysis rate and measures each frame's normalized cross-correlation (NCCF) over a range of
 * integer lags. It interpolates that onto a geometric lag grid and runs a dynamic-programming
 * search, whose forward costs and per-frame backpointers are traced back to give each frame's
 * chosen lag and voicing NCCF. Trailing frames are held back while their choice may still change,
 * and early frames can be rescored once the signal's overall energy is known. OnlineProcessPitch
 * derives POV, normalized log pitch, delta pitch and raw log pitch from those choices, caching
 * normalization sums and noise per frame, and ComputeAndProcessVornPitch drives both over a whole
 * signal, optionally in chunks.
 */
#include "vorn-native-fbank/csrc/pitch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "csrc/log.h"
#include "vorn-native-fbank/csrc/deltas.h"

namespace vornfbank {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// |a - b| <= tol * (|a| + |b|)
bool ApproxEqual(double a, double b, double tol) {
  // The tolerance is relative to both magnitudes: a = 100, b = 101, tol = 0.01 gives 1 <= 2.01,
  // which is true. Two zeros compare equal.
  return std::fabs(a - b) <= tol * (std::fabs(a) + std::fabs(b));
}

// Local cost of each grid lag: 1 - nccf + soft_min_f0 * lag * nccf.
void ComputeLocalCost(const std::vector<float> &nccf_pitch, const std::vector<float> &lags,
                      float soft_min_f0, std::vector<float> *local_cost) {
  // Higher NCCF lowers the cost. The soft_min_f0 term grows with the lag, so long lags (low pitch)
  // pay more when they correlate: nccf 0.9, lag 0.01 s and soft_min_f0 10 give 0.1 + 0.09 = 0.19.
  // lags must hold at least n entries.
  const size_t n = nccf_pitch.size();
  local_cost->resize(n);
  for (size_t i = 0; i < n; ++i) {
    (*local_cost)[i] = 1.0f - nccf_pitch[i] + soft_min_f0 * lags[i] * nccf_pitch[i];
  }
}

// Pitch and POV NCCF of one window for lags first ... last.
struct Correlations {
  // The mean over all measured lags of e1 * e2. It is kept so that a later change of ballast can
  // rescale the stored NCCF without the samples.
  float mean_norm_prod = 0;
};

// The window must hold basic_length + last_lag samples. The mean of the first basic_length samples
// is removed from the whole window in place, so the caller's buffer changes. The pitch NCCF adds
// the ballast under the root, which shrinks the correlations of quiet frames; the POV NCCF does
// not. A zero denominator yields 0 rather than a division by zero.
Correlations ComputeNccf(int32_t basic_length, int32_t first_lag, int32_t last_lag,
                         float nccf_ballast, std::vector<float> *window, float *nccf_pitch,
                         float *nccf_pov) {
  float *x = window->data();
  const int32_t full_length = static_cast<int32_t>(window->size());
  float sum = 0;
  for (int32_t i = 0; i < basic_length; ++i) sum += x[i];
  const float mean = sum / basic_length;
  for (int32_t i = 0; i < full_length; ++i) x[i] -= mean;
  float e1 = 0;
  for (int32_t i = 0; i < basic_length; ++i) e1 += x[i] * x[i];
  Correlations c;
  double norm_sum = 0;
  for (int32_t lag = first_lag; lag <= last_lag; ++lag) {
    const float *y = x + lag;
    float e2 = 0, inner = 0;
    for (int32_t i = 0; i < basic_length; ++i) {
      e2 += y[i] * y[i];
      inner += x[i] * y[i];
    }
    const float norm = e1 * e2;
    norm_sum += norm;
    const float pitch_root = std::sqrt(nccf_ballast + norm);
    const float pov_root = std::sqrt(norm);
    const int32_t k = lag - first_lag;
    nccf_pitch[k] = pitch_root != 0.0f ? inner / pitch_root : 0.0f;
    nccf_pov[k] = pov_root != 0.0f ? inner / pov_root : 0.0f;
  }
  c.mean_norm_prod = static_cast<float>(norm_sum / (last_lag - first_lag + 1));
  return c;
}

// e1 * e2 scales with energy squared, so basic_length * mean_square is squared before the factor
// is applied. For example, 400 samples at mean square 100 give 40000^2 * nccf_ballast.
float Ballast(int32_t basic_length, double mean_square, float nccf_ballast) {
  const double v = basic_length * mean_square;
  return static_cast<float>(v * v * nccf_ballast);
}

}  // namespace

// The result is truncated: a 4000 Hz analysis rate and 25 ms give 100 samples.
int32_t PitchExtractionOptions::NccfWindowSize() const {
  return static_cast<int32_t>(resample_freq * frame_length_ms / 1000.0);
}

int32_t PitchExtractionOptions::NccfWindowShift() const {
  return static_cast<int32_t>(resample_freq * frame_shift_ms / 1000.0);
}

// A logistic function of an expression in |nccf|, clipped to 1, so the sign of the correlation is
// ignored.
float NccfToPov(float nccf) {
  const double m = std::min(std::fabs(static_cast<double>(nccf)), 1.0);
  const float r = static_cast<float>(-5.2 + 5.4 * std::exp(7.5 * (m - 1.0)) + 4.8 * m -
                                     2.0 * std::exp(-10.0 * m) + 4.2 * std::exp(20.0 * (m - 1.0)));
  return static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(r))));
}

// Per grid lag: the backpointer into the previous frame and the POV NCCF.
struct OnlinePitchFeatureImpl::FrameInfo {
  // Index 0 of frame_info_ is a start entry with no samples. cur_best_state is the state the last
  // traceback chose here, which lets TraceBack stop once a new path joins the old one.
  std::vector<int32_t> backpointer;
  std::vector<float> pov_nccf;
  int32_t cur_best_state = -1;

  explicit FrameInfo(int32_t num_states) : backpointer(num_states, 0), pov_nccf(num_states, 0) {}
};

// What a recomputation with the final energy needs of a frame.
struct OnlinePitchFeatureImpl::NccfInfo {
  // Kept only for frames before recompute_frame, and dropped after RecomputeBacktraces.
  std::vector<float> nccf_pitch_resampled;
  float avg_norm_prod = 0;
  float mean_square_energy = 0;
};

OnlinePitchFeatureImpl::OnlinePitchFeatureImpl(const PitchExtractionOptions &opts) : opts_(opts) {
  // The measured lag range is widened by half the upsampling filter width on each side, so the
  // interpolation onto the grid has samples beyond both ends. ceil and floor keep the range to
  // whole lags.
  const double outer_min_lag =
      1.0 / opts_.max_f0 - (opts_.upsample_filter_width / (2.0 * opts_.resample_freq));
  const double outer_max_lag =
      1.0 / opts_.min_f0 + (opts_.upsample_filter_width / (2.0 * opts_.resample_freq));
  nccf_first_lag_ = static_cast<int32_t>(std::ceil(opts_.resample_freq * outer_min_lag));
  nccf_last_lag_ = static_cast<int32_t>(std::floor(opts_.resample_freq * outer_max_lag));

  const float min_lag = 1.0f / opts_.max_f0;
  const float max_lag = 1.0f / opts_.min_f0;
  // A geometric grid from 1 / max_f0 upward by the factor 1 + delta_pitch. Its size is the number
  // of search states.
  for (float lag = min_lag; lag <= max_lag; lag = lag * (1.0f + opts_.delta_pitch)) {
    lags_.push_back(lag);
  }
  std::vector<float> points(lags_.size());
  // Grid lags are expressed as seconds past the first measured lag, the positions where the
  // resampler interpolates.
  for (size_t i = 0; i < lags_.size(); ++i) {
    points[i] = lags_[i] - nccf_first_lag_ / opts_.resample_freq;
  }
  nccf_resampler_ = std::make_unique<ArbitraryResample>(
      nccf_last_lag_ - nccf_first_lag_ + 1, opts_.resample_freq, opts_.resample_freq / 2, points,
      opts_.upsample_filter_width);
  signal_resampler_ = std::make_unique<LinearResample>(
      static_cast<int32_t>(opts_.samp_freq), static_cast<int32_t>(opts_.resample_freq),
      opts_.lowpass_cutoff, opts_.lowpass_filter_width);
  const int32_t num_states = static_cast<int32_t>(lags_.size());
  // The start entry makes frame_info_.size() - 1 the number of frames searched. Forward costs
  // start equal at zero.
  frame_info_.emplace_back(num_states);
  forward_cost_.assign(num_states, 0.0f);
}

OnlinePitchFeatureImpl::~OnlinePitchFeatureImpl() = default;

int32_t OnlinePitchFeatureImpl::NumFramesReady() const {
  // Frames traced, minus the trailing frames whose lag may still change.
  return static_cast<int32_t>(lag_nccf_.size()) - frames_latency_;
}

int32_t OnlinePitchFeatureImpl::NumFramesAvailable(int64_t num_downsampled_samples) const {
  // While input continues, a window needs nccf_last_lag_ extra samples for the largest lag; after
  // the end, zero padding stands in. With snipping, N = 1000, length 180 and shift 40 give 820 /
  // 40 + 1 = 21 frames. Without snipping, finished input gives 1000 / 40 rounded = 25, and ongoing
  // input first removes half the needed length so the last frames wait for their right side.
  const int64_t shift = opts_.NccfWindowShift();
  int64_t length = opts_.NccfWindowSize();
  if (!input_finished_) length += nccf_last_lag_;
  if (num_downsampled_samples < length) return 0;
  if (opts_.snip_edges) return static_cast<int32_t>((num_downsampled_samples - length) / shift + 1);
  const int64_t n =
      input_finished_ ? num_downsampled_samples : num_downsampled_samples - length / 2;
  return static_cast<int32_t>(static_cast<float>(n) / shift + 0.5f);
}

// First sample of the window of frame f, at the analysis rate.
static int64_t WindowStart(const PitchExtractionOptions &opts, int32_t full_length, int32_t f) {
  // Without snipping, a window is centred on (f + 0.5) * shift. With shift 40 and full_length 180,
  // frame 0 starts at 20 - 90 = -70, and the negative part reads as zeros.
  const int32_t shift = opts.NccfWindowShift();
  if (opts.snip_edges) return static_cast<int64_t>(f) * shift;
  return static_cast<int64_t>((f + 0.5) * shift) - full_length / 2;
}

// Fills `window` from the kept samples and the newly downsampled ones; positions before
// the signal and, once input has ended, beyond it are zero.
void OnlinePitchFeatureImpl::ExtractFrame(const std::vector<float> &downsampled,
                                          int64_t sample_index, std::vector<float> *window) const {
  // offset counts from the first new sample. Negative offsets reach back into the kept remainder,
  // and anything older than the remainder throws.
  const int64_t kept = static_cast<int64_t>(downsampled_signal_remainder_.size());
  const int64_t new_samples = static_cast<int64_t>(downsampled.size());
  const int64_t full_length = static_cast<int64_t>(window->size());
  for (int64_t i = 0; i < full_length; ++i) {
    const int64_t offset = sample_index + i - downsampled_samples_processed_;
    float v = 0;
    if (sample_index + i < 0 || offset >= new_samples) {
      v = 0;
    } else if (offset >= 0) {
      v = downsampled[offset];
    } else if (offset >= -kept) {
      v = downsampled_signal_remainder_[kept + offset];
    } else {
      throw std::logic_error("pitch: samples of a frame are no longer held");
    }
    (*window)[i] = v;
  }
  // Runs backwards so each step subtracts the still unfiltered previous sample. The first sample
  // has no predecessor and is scaled by 1 - c.
  if (opts_.preemph_coeff != 0.0f) {
    const float c = opts_.preemph_coeff;
    float *x = window->data();
    for (int64_t i = full_length - 1; i > 0; --i) x[i] -= c * x[i - 1];
    x[0] *= 1.0f - c;
  }
}

// Keeps the samples that later frames may need: from the window start of the next frame
// (or the next frame's start, whichever is earlier) to the end of the input so far.
void OnlinePitchFeatureImpl::UpdateRemainder(const std::vector<float> &downsampled) {
  // Also adds the new samples to the running sum and sum of squares, so each sample is counted
  // once only if this runs once per Process call.
  float sumsq = 0, sum = 0;
  for (float x : downsampled) {
    sumsq += x * x;
    sum += x;
  }
  signal_sumsq_ += sumsq;
  signal_sum_ += sum;

  // Because of the start entry, this is the first frame not yet in frame_info_ when the call is
  // made.
  const int32_t next_frame = static_cast<int32_t>(frame_info_.size()) - 1;
  const int32_t full_length = opts_.NccfWindowSize() + nccf_last_lag_;
  const int64_t next_frame_sample = static_cast<int64_t>(next_frame) * opts_.NccfWindowShift();
  const int64_t keep_from = std::max<int64_t>(
      0, std::min(next_frame_sample, WindowStart(opts_, full_length, next_frame)));
  const int64_t new_samples = static_cast<int64_t>(downsampled.size());
  const int64_t total = downsampled_samples_processed_ + new_samples;
  std::vector<float> remainder;
  if (keep_from < total) {
    remainder.reserve(total - keep_from);
    const int64_t kept = static_cast<int64_t>(downsampled_signal_remainder_.size());
    for (int64_t s = keep_from; s < total; ++s) {
      const int64_t offset = s - downsampled_samples_processed_;
      if (offset >= 0) {
        remainder.push_back(downsampled[offset]);
      } else if (offset >= -kept) {
        remainder.push_back(downsampled_signal_remainder_[kept + offset]);
      } else {
        remainder.push_back(0.0f);  // never needed again
      }
    }
  }
  downsampled_signal_remainder_.swap(remainder);
  downsampled_samples_processed_ = total;
}

void OnlinePitchFeatureImpl::AcceptWaveform(float sampling_rate, const float *samples, int32_t n) {
  // An exact comparison: any other rate is refused.
  if (sampling_rate != opts_.samp_freq) {
    throw std::invalid_argument(
        "OnlinePitch: sampling rate does not match the rate the object was constructed with");
  }
  Process(samples, n);
}

void OnlinePitchFeatureImpl::Process(const float *samples, int32_t n) {
  std::vector<float> downsampled;
  // input_finished_ lets the resampler flush its tail when InputFinished calls with no samples.
  signal_resampler_->Resample(samples, n, input_finished_, &downsampled);
  const int64_t num_new = static_cast<int64_t>(downsampled.size());

  // These are local copies of the energy statistics. Without online ballast they take in every new
  // sample at once, so each frame in this call uses the same mean square.
  double cur_sumsq = signal_sumsq_, cur_sum = signal_sum_;
  int64_t cur_num_samp = downsampled_samples_processed_;
  int64_t prev_frame_end_sample = 0;  // new samples already in the online statistics
  if (!opts_.nccf_ballast_online) {
    float sumsq = 0, sum = 0;
    for (float x : downsampled) {
      sumsq += x * x;
      sum += x;
    }
    cur_sumsq += sumsq;
    cur_sum += sum;
    cur_num_samp += num_new;
  }

  // frame_info_ already covers start_frame frames, and only frames past it are computed. With no
  // new frames, the samples are still kept for later.
  const int32_t end_frame = NumFramesAvailable(downsampled_samples_processed_ + num_new);
  const int32_t start_frame = static_cast<int32_t>(frame_info_.size()) - 1;
  const int32_t num_new_frames = end_frame - start_frame;
  if (num_new_frames <= 0) {
    UpdateRemainder(downsampled);
    return;
  }

  const int32_t num_measured_lags = nccf_last_lag_ - nccf_first_lag_ + 1;
  const int32_t basic_length = opts_.NccfWindowSize();
  const int32_t full_length = basic_length + nccf_last_lag_;
  std::vector<float> window(full_length);
  std::vector<float> nccf_pitch(static_cast<size_t>(num_new_frames) * num_measured_lags);
  std::vector<float> nccf_pov(static_cast<size_t>(num_new_frames) * num_measured_lags);
  std::vector<float> mean_norm_prods(num_new_frames);
  std::vector<float> mean_squares(num_new_frames);

  double mean_square = 0;
  if (cur_num_samp > 0) {
    // The variance: the mean of squares minus the squared mean of the samples counted so far.
    mean_square = cur_sumsq / cur_num_samp - std::pow(cur_sum / cur_num_samp, 2.0);
  }
  for (int32_t frame = start_frame; frame < end_frame; ++frame) {
    const int64_t start_sample = WindowStart(opts_, full_length, frame);
    ExtractFrame(downsampled, start_sample, &window);
    // In online mode, each frame's statistics include new samples only up to the end of its
    // window. prev_frame_end_sample makes each sample count once across frames.
    if (opts_.nccf_ballast_online) {
      // Add the new samples up to this window's end to the statistics.
      const int64_t end_sample = start_sample + full_length - downsampled_samples_processed_;
      const int64_t upto = std::min(end_sample, num_new);
      float sumsq = 0, sum = 0;
      for (int64_t i = prev_frame_end_sample; i < upto; ++i) {
        sumsq += downsampled[i] * downsampled[i];
        sum += downsampled[i];
      }
      if (upto > prev_frame_end_sample) {
        cur_sumsq += sumsq;
        cur_sum += sum;
        cur_num_samp += upto - prev_frame_end_sample;
        prev_frame_end_sample = upto;
      }
      if (cur_num_samp > 0) {
        mean_square = cur_sumsq / cur_num_samp - std::pow(cur_sum / cur_num_samp, 2.0);
      }
    }
    const float ballast = Ballast(basic_length, mean_square, opts_.nccf_ballast);
    const size_t row = static_cast<size_t>(frame - start_frame) * num_measured_lags;
    const Correlations c = ComputeNccf(basic_length, nccf_first_lag_, nccf_last_lag_, ballast,
                                       &window, &nccf_pitch[row], &nccf_pov[row]);
    mean_norm_prods[frame - start_frame] = c.mean_norm_prod;
    mean_squares[frame - start_frame] = static_cast<float>(mean_square);
  }

  const int32_t num_states = static_cast<int32_t>(lags_.size());
  std::vector<float> pitch_grid(static_cast<size_t>(num_new_frames) * num_states);
  std::vector<float> pov_grid(static_cast<size_t>(num_new_frames) * num_states);
  // Each frame's NCCF over integer lags is interpolated onto the lag grid, one row per frame.
  nccf_resampler_->Resample(nccf_pitch.data(), num_new_frames, num_measured_lags, pitch_grid.data(),
                            num_new_frames, num_states);
  nccf_resampler_->Resample(nccf_pov.data(), num_new_frames, num_measured_lags, pov_grid.data(),
                            num_new_frames, num_states);

  // Must come after all the ExtractFrame calls above, which index new samples relative to the old
  // downsampled_samples_processed_ that this call advances.
  UpdateRemainder(downsampled);

  std::vector<float> next_forward_cost(num_states);
  for (int32_t frame = start_frame; frame < end_frame; ++frame) {
    const size_t row = static_cast<size_t>(frame - start_frame) * num_states;
    FrameInfo info(num_states);
    std::copy(pov_grid.begin() + row, pov_grid.begin() + row + num_states, info.pov_nccf.begin());
    const std::vector<float> pitch_row(pitch_grid.begin() + row,
                                       pitch_grid.begin() + row + num_states);
    // Each frame's backpointers are computed against the current forward costs, which then
    // advance, so frames must be taken in order.
    ComputeBacktraces(pitch_row, &info, &next_forward_cost);
    AdvanceForwardCost(&next_forward_cost);
    frame_info_.push_back(std::move(info));
    // Early frames keep what a rescoring needs. When the last of them is done and the ballast is
    // not online, they are rescored with the energy of everything so far, before later frames in
    // this loop build on the forward costs.
    if (frame < opts_.recompute_frame) {
      NccfInfo record;
      record.nccf_pitch_resampled = pitch_row;
      record.avg_norm_prod = mean_norm_prods[frame - start_frame];
      record.mean_square_energy = mean_squares[frame - start_frame];
      nccf_info_.push_back(std::move(record));
      if (frame == opts_.recompute_frame - 1 && !opts_.nccf_ballast_online) {
        RecomputeBacktraces();
      }
    }
  }
  // Rewrites only the frames whose chosen path changed, then recounts the unsettled tail.
  TraceBack();
  frames_latency_ = ComputeLatency();
}

// The new forward costs replace the old; their minimum is subtracted from all and kept.
void OnlinePitchFeatureImpl::AdvanceForwardCost(std::vector<float> *next_forward_cost) {
  // Subtracting the minimum keeps costs near zero as frames accumulate. For example, {3, 5}
  // becomes {0, 2} and 3 goes into forward_cost_remainder_.
  forward_cost_.swap(*next_forward_cost);
  const float min_cost = *std::min_element(forward_cost_.begin(), forward_cost_.end());
  for (float &c : forward_cost_) c -= min_cost;
  forward_cost_remainder_ += min_cost;
}

void OnlinePitchFeatureImpl::TraceBack() {
  // lag_nccf_ has one entry per searched frame and none for the start entry, hence k - 1 below.
  const int32_t num_frames = static_cast<int32_t>(frame_info_.size()) - 1;
  lag_nccf_.resize(num_frames);
  int32_t best_state = static_cast<int32_t>(
      std::min_element(forward_cost_.begin(), forward_cost_.end()) - forward_cost_.begin());
  for (int32_t k = num_frames; k >= 0; --k) {
    FrameInfo &info = frame_info_[k];
    // Backpointers of earlier frames are fixed, so once the path reaches the state chosen last
    // time, everything before it is unchanged.
    if (best_state == info.cur_best_state) return;
    info.cur_best_state = best_state;
    if (k > 0) lag_nccf_[k - 1] = {best_state, info.pov_nccf[best_state]};
    best_state = info.backpointer[best_state];
  }
}

int32_t OnlinePitchFeatureImpl::ComputeLatency() const {
  // Follows the backpointers of the lowest and highest states back from the newest frame. The
  // number of frames walked before they meet is the latency, capped at max_frames_latency; a cap
  // of 0 or less means no latency.
  const int32_t max_latency = opts_.max_frames_latency;
  if (max_latency <= 0) return 0;
  int32_t min_living = 0;
  int32_t max_living = static_cast<int32_t>(lags_.size()) - 1;
  int32_t latency = 0;
  for (int32_t k = static_cast<int32_t>(frame_info_.size()) - 1; k >= 0 && latency < max_latency;
       --k, ++latency) {
    min_living = frame_info_[k].backpointer[min_living];
    max_living = frame_info_[k].backpointer[max_living];
    if (min_living == max_living) return latency;
  }
  return latency;
}

void OnlinePitchFeatureImpl::ComputeBacktraces(const std::vector<float> &nccf_pitch,
                                               FrameInfo *info,
                                               std::vector<float> *next_forward_cost) {
  const int32_t num_states = static_cast<int32_t>(nccf_pitch.size());
  std::vector<float> local_cost;
  ComputeLocalCost(nccf_pitch, lags_, opts_.soft_min_f0, &local_cost);
  // The grid is geometric, so an index difference j - i times log(1 + delta_pitch) is the change
  // in log lag. The transition cost is its square times penalty_factor, plus the previous forward
  // cost.
  const float delta_pitch_sq = static_cast<float>(std::pow(std::log(1.0 + opts_.delta_pitch), 2.0));
  const float inter_frame_factor = delta_pitch_sq * opts_.penalty_factor;
  const std::vector<float> &prev = forward_cost_;
  std::vector<float> &cost = *next_forward_cost;
  cost.resize(num_states);
  std::vector<int32_t> &backpointer = info->backpointer;
  // Per state, the bounds within which its best predecessor lies. It is sized once, and its
  // contents are reset by the first sweep below.
  if (index_info_.empty()) index_info_.assign(num_states, {0, 0});
  auto transition = [&](int32_t j, int32_t i) {
    const float d = static_cast<float>((j - i) * (j - i));
    return d * inter_frame_factor + prev[j];
  };

  // First sweep: from the previous state's best upwards while strictly cheaper.
  int32_t last_backpointer = 0;
  // Each state's search starts at the previous state's best predecessor and climbs while the cost
  // strictly falls, so predecessors come out non-decreasing across states. The passes below refine
  // these choices within the stored bounds.
  for (int32_t i = 0; i < num_states; ++i) {
    int32_t best_j = last_backpointer;
    float best_cost = transition(best_j, i);
    for (int32_t j = best_j + 1; j < num_states; ++j) {
      const float c = transition(j, i);
      if (c < best_cost) {
        best_cost = c;
        best_j = j;
      } else {
        break;
      }
    }
    backpointer[i] = best_j;
    cost[i] = best_cost;
    index_info_[i] = {best_j, num_states - 1};
    last_backpointer = best_j;
  }

  // Passes down and up within the bounds until nothing changes.
  for (int32_t iter = 0; iter < num_states; ++iter) {
    bool changed = false;
    // Even passes go from the top state down, searching from the upper bound downwards; odd passes
    // go up from the lower bound. limit carries the neighbour's best predecessor as a further
    // bound, and a state whose bounds have met is skipped.
    if (iter % 2 == 0) {
      int32_t limit = num_states - 1;
      for (int32_t i = num_states - 1; i >= 0; --i) {
        const int32_t lower = index_info_[i].first;
        const int32_t upper = std::min(limit, index_info_[i].second);
        if (upper == lower) {
          limit = lower;
          continue;
        }
        float best_cost = cost[i];
        int32_t best_j = backpointer[i];
        const int32_t initial_best_j = best_j;
        if (best_j == upper) {
          limit = best_j;
          continue;
        }
        // Once the search is below the current best without improving, it stops.
        for (int32_t j = upper; j > lower; --j) {
          const float c = transition(j, i);
          if (c < best_cost) {
            best_cost = c;
            best_j = j;
          } else if (best_j > j) {
            break;
          }
        }
        // The predecessor found becomes this state's new upper bound for later passes, just as the
        // upward pass sets the lower bound.
        index_info_[i].second = best_j;
        if (best_j != initial_best_j) {
          cost[i] = best_cost;
          backpointer[i] = best_j;
          changed = true;
        }
        limit = best_j;
      }
    } else {
      int32_t limit = 0;
      for (int32_t i = 0; i < num_states; ++i) {
        const int32_t lower = std::max(limit, index_info_[i].first);
        const int32_t upper = index_info_[i].second;
        if (upper == lower) {
          limit = upper;
          continue;
        }
        float best_cost = cost[i];
        int32_t best_j = backpointer[i];
        const int32_t initial_best_j = best_j;
        if (best_j == lower) {
          limit = best_j;
          continue;
        }
        for (int32_t j = lower; j < upper; ++j) {
          const float c = transition(j, i);
          if (c < best_cost) {
            best_cost = c;
            best_j = j;
          } else if (best_j < j) {
            break;
          }
        }
        index_info_[i].first = best_j;
        if (best_j != initial_best_j) {
          cost[i] = best_cost;
          backpointer[i] = best_j;
          changed = true;
        }
        limit = best_j;
      }
    }
    // Stops when a pass changes nothing, and after at most num_states passes.
    if (!changed) break;
  }
  // Local costs are added only after the predecessors are chosen, since they depend on the current
  // state alone.
  for (int32_t i = 0; i < num_states; ++i) cost[i] += local_cost[i];
}

void OnlinePitchFeatureImpl::RecomputeBacktraces() {
  // Rescoring uses the mean square of all samples seen so far. It is skipped when every stored
  // frame's value is within 1%, but the records are freed either way.
  if (nccf_info_.empty()) return;
  const double num_samp = static_cast<double>(downsampled_samples_processed_);
  const double mean_square =
      num_samp > 0 ? signal_sumsq_ / num_samp - std::pow(signal_sum_ / num_samp, 2.0) : 0.0;
  bool must_recompute = false;
  for (const NccfInfo &record : nccf_info_) {
    if (!ApproxEqual(mean_square, record.mean_square_energy, 0.01)) {
      must_recompute = true;
      break;
    }
  }
  if (must_recompute) {
    const int32_t basic_length = opts_.NccfWindowSize();
    const float new_ballast = Ballast(basic_length, mean_square, opts_.nccf_ballast);
    // Forward costs restart from zero as at construction. Frames are replayed from frame_info_[1],
    // the first after the start entry.
    forward_cost_remainder_ = 0;
    std::fill(forward_cost_.begin(), forward_cost_.end(), 0.0f);
    std::vector<float> next_forward_cost(forward_cost_.size());
    for (size_t f = 0; f < nccf_info_.size(); ++f) {
      NccfInfo &record = nccf_info_[f];
      const float old_ballast =
          Ballast(basic_length, record.mean_square_energy, opts_.nccf_ballast);
      const float norm_prod = record.avg_norm_prod;
      // Instead of recomputing correlations, each stored pitch NCCF is rescaled by the ratio of
      // its old to its new denominator. The mean e1 * e2 over lags stands in for each lag's own
      // value.
      const float scale = std::sqrt((old_ballast + norm_prod) / (new_ballast + norm_prod));
      for (float &v : record.nccf_pitch_resampled) v *= scale;
      FrameInfo &info = frame_info_[f + 1];
      // The backpointers change, so the best state of the last traceback no longer
      // describes this frame's path.
      info.cur_best_state = -1;
      ComputeBacktraces(record.nccf_pitch_resampled, &info, &next_forward_cost);
      AdvanceForwardCost(&next_forward_cost);
    }
    TraceBack();
    frames_latency_ = ComputeLatency();
  }
  nccf_info_.clear();
  nccf_info_.shrink_to_fit();
}

void OnlinePitchFeatureImpl::InputFinished() {
  input_finished_ = true;
  // The flag is set first so that Process flushes the resampler and counts frames with zero
  // padding. After this, every traced frame is reported.
  Process(nullptr, 0);
  // Short input never reached recompute_frame inside Process, so the rescoring happens here
  // instead.
  if (static_cast<int32_t>(frame_info_.size()) - 1 < opts_.recompute_frame &&
      !opts_.nccf_ballast_online) {
    RecomputeBacktraces();
  }
  frames_latency_ = 0;
}

OnlineProcessPitch::OnlineProcessPitch(const ProcessPitchOptions &opts,
                                       const OnlinePitchFeatureImpl *src)
    : opts_(opts),
      src_(src),
      dim_((opts.add_pov_feature ? 1 : 0) + (opts.add_normalized_log_pitch ? 1 : 0) +
           (opts.add_delta_pitch ? 1 : 0) + (opts.add_raw_log_pitch ? 1 : 0)) {
  if (dim_ == 0) {
    throw std::invalid_argument(
        "ProcessPitchOptions: at least one of the add_* features must be chosen");
  }
}

int32_t OnlineProcessPitch::NumFramesReady() const {
  // While streaming, normalization_right_context frames are held back because their window is not
  // yet full; delay adds that many frames at the start. For example, 100 ready frames, right
  // context 50 and delay 0 give 50.
  const int32_t ready = src_->NumFramesReady();
  if (ready == 0) return 0;
  if (src_->IsInputFinished()) return ready + opts_.delay;
  return std::max(0, ready - opts_.normalization_right_context + opts_.delay);
}

void OnlineProcessPitch::GetFrame(int32_t frame, std::vector<float> *feat) {
  // With a delay, the first delay frames repeat frame 0 and each later one reads the frame delay
  // positions earlier.
  const int32_t frame_delayed = std::max(0, frame - opts_.delay);
  if (static_cast<int32_t>(feat->size()) != dim_ || frame_delayed >= NumFramesReady() ||
      frame < 0) {
    throw std::runtime_error("OnlineProcessPitch: bad frame index");
  }
  // The features are written in a fixed order: POV, normalized log pitch, delta, raw log pitch.
  int32_t index = 0;
  if (opts_.add_pov_feature) (*feat)[index++] = GetPovFeature(frame_delayed);
  if (opts_.add_normalized_log_pitch) {
    (*feat)[index++] = GetNormalizedLogPitchFeature(frame_delayed);
  }
  if (opts_.add_delta_pitch) (*feat)[index++] = GetDeltaPitchFeature(frame_delayed);
  if (opts_.add_raw_log_pitch) (*feat)[index++] = GetRawLogPitchFeature(frame_delayed);
}

float OnlineProcessPitch::GetPovFeature(int32_t frame) const {
  const float nccf = std::clamp(src_->ChosenLag(frame).second, -1.0f, 1.0f);
  // Clamping keeps the base at 0.0001 or more. nccf 1 gives 0.0001^0.15 - 1 ≈ -0.75 and nccf 0
  // gives about 0, so stronger voicing gives lower values.
  const float pov = static_cast<float>(std::pow(1.0001 - nccf, 0.15) - 1.0);
  return opts_.pov_scale * pov + opts_.pov_offset;
}

float OnlineProcessPitch::GetRawLogPitchFeature(int32_t frame) const {
  // Pitch is the reciprocal of the chosen grid lag: a lag of 0.005 s gives 200 Hz and a log of
  // about 5.30.
  const float lag = src_->Lags()[src_->ChosenLag(frame).first];
  const float pitch = static_cast<float>(1.0 / lag);
  return std::log(pitch);
}

float OnlineProcessPitch::GetNormalizedLogPitchFeature(int32_t frame) {
  UpdateNormalizationStats(frame);
  const NormalizationStats &stats = normalization_stats_[frame];
  // A POV-weighted mean of the raw log pitch over the frame's window. NccfToPov is a logistic
  // value above zero, so sum_pov is positive once the window holds a frame.
  const float mean = static_cast<float>(stats.sum_log_pitch_pov / stats.sum_pov);
  return (GetRawLogPitchFeature(frame) - mean) * opts_.pitch_scale;
}

float OnlineProcessPitch::NextNoiseUniform() {
  // Multiplies by 16807 modulo 2^31 - 1, widened to 64 bits. (state + 1) / (2^31 + 1) lies
  // strictly inside (0, 1), so log(u1) below is finite.
  noise_state_ = static_cast<int32_t>((16807 * static_cast<int64_t>(noise_state_)) % 2147483647);
  return static_cast<float>((noise_state_ + 1.0) / 2147483649.0);
}

void OnlineProcessPitch::ExtendDeltaNoise(int32_t frame) {
  // Draws are made in frame order and stored, so a frame's noise stays the same however often, or
  // in whatever order, it is read.
  while (static_cast<int32_t>(delta_feature_noise_.size()) <= frame) {
    const float u1 = NextNoiseUniform();
    const float u2 = NextNoiseUniform();
    const float angle = static_cast<float>(u2 * kTwoPi);
    const float gauss = std::sqrt(-2.0f * std::log(u1)) * std::cos(angle);
    delta_feature_noise_.push_back(gauss * opts_.delta_pitch_noise_stddev);
  }
}

float OnlineProcessPitch::GetDeltaPitchFeature(int32_t frame) {
  const int32_t context = opts_.delta_window;
  // Deltas are taken over a local slice of the raw log pitch, clipped to the ready frames. Column
  // 1 of the result is the first-order delta, read at this frame's row.
  const int32_t start = std::max(0, frame - context);
  const int32_t end = std::min(frame + context + 1, src_->NumFramesReady());
  FloatMatrix log_pitch(end - start, 1);
  for (int32_t f = start; f < end; ++f) log_pitch(f - start, 0) = GetRawLogPitchFeature(f);
  DeltaFeaturesOptions delta_opts;
  delta_opts.order = 1;
  delta_opts.window = opts_.delta_window;
  FloatMatrix deltas;
  ComputeDeltas(delta_opts, log_pitch, &deltas);
  ExtendDeltaNoise(frame);
  return (deltas(frame - start, 1) + delta_feature_noise_[frame]) * opts_.delta_pitch_scale;
}

void OnlineProcessPitch::UpdateNormalizationStats(int32_t frame) {
  if (static_cast<int32_t>(normalization_stats_.size()) <= frame) {
    normalization_stats_.resize(frame + 1);
  }
  const int32_t cur_num_frames = src_->NumFramesReady();
  const bool input_finished = src_->IsInputFinished();
  NormalizationStats &stats = normalization_stats_[frame];
  // Cached sums stay valid while the number of ready frames and the finished flag are unchanged.
  if (stats.cur_num_frames == cur_num_frames && stats.input_finished == input_finished) return;
  const int32_t left = opts_.normalization_left_context;
  const int32_t right = opts_.normalization_right_context;
  const int32_t window_begin = std::max(0, frame - left);
  const int32_t window_end = std::min(cur_num_frames, frame + right + 1);
  auto add = [this](NormalizationStats *s, int32_t f, double sign) {
    const float pov = NccfToPov(src_->ChosenLag(f).second);
    const float log_pitch = GetRawLogPitchFeature(f);
    s->sum_pov += sign * pov;
    s->sum_log_pitch_pov += sign * (pov * log_pitch);
  };
  // When the previous frame's sums are current, the window slides by one: the frame leaving on the
  // left is subtracted and the one entering on the right is added. With left 3, right 2 and 20
  // frames, frame 10's window [7, 13) comes from [6, 12) by removing 6 and adding 12. At the end,
  // where both windows stop at the frame count, nothing is added.
  if (frame > 0) {
    const NormalizationStats &prev = normalization_stats_[frame - 1];
    if (prev.cur_num_frames == cur_num_frames && prev.input_finished == input_finished) {
      stats = prev;
      const int32_t prev_begin = std::max(0, frame - 1 - left);
      const int32_t prev_end = std::min(cur_num_frames, frame + right);
      if (window_begin != prev_begin) add(&stats, prev_begin, -1.0);
      if (window_end != prev_end) add(&stats, prev_end, 1.0);
      return;
    }
  }
  stats.cur_num_frames = cur_num_frames;
  stats.input_finished = input_finished;
  stats.sum_pov = 0;
  stats.sum_log_pitch_pov = 0;
  // Otherwise the sums are rebuilt over the whole window.
  for (int32_t f = window_begin; f < window_end; ++f) add(&stats, f, 1.0);
}

FloatMatrix ComputeAndProcessVornPitch(const PitchExtractionOptions &pitch_opts,
                                       const ProcessPitchOptions &process_opts,
                                       const float *samples, int32_t n) {
  // Simulation reads frames while samples are still being fed, which needs chunks.
  if (pitch_opts.simulate_first_pass_online && pitch_opts.frames_per_chunk <= 0) {
    throw std::invalid_argument(
        "ComputeAndProcessVornPitch: --simulate-first-pass-online does not make sense unless "
        "--frames-per-chunk is set");
  }
  OnlinePitchFeatureImpl pitch_extractor(pitch_opts);
  OnlineProcessPitch post_process(process_opts, &pitch_extractor);
  const int32_t dim = post_process.Dim();

  int64_t chunk = n;
  // Converts frames_per_chunk to input samples, with a minimum of 1. For example, 7 frames at
  // 16000 Hz with a 10 ms shift give 1120 samples.
  if (pitch_opts.frames_per_chunk > 0) {
    chunk = static_cast<int64_t>(pitch_opts.frames_per_chunk * pitch_opts.samp_freq *
                                 pitch_opts.frame_shift_ms / 1000.0f);
    chunk = std::max<int64_t>(chunk, 1);
  }
  FloatMatrix online_result;
  int32_t online_rows = 0;
  std::vector<float> feat(dim);
  int64_t cur_offset = 0;
  // A do-while, so even n = 0 calls AcceptWaveform and InputFinished once.
  do {
    const int64_t num = std::min<int64_t>(chunk, n - cur_offset);
    pitch_extractor.AcceptWaveform(pitch_opts.samp_freq, samples + cur_offset,
                                   static_cast<int32_t>(num));
    cur_offset += num;
    if (cur_offset == n) pitch_extractor.InputFinished();
    if (!pitch_opts.simulate_first_pass_online) continue;
    // In simulation, frames are copied as soon as they are ready, so they carry the path and
    // normalization known at that point rather than the final ones. The buffer doubles, starting
    // from 100 rows.
    const int32_t ready = post_process.NumFramesReady();
    for (; online_rows < ready; ++online_rows) {
      if (online_rows >= online_result.rows()) {
        online_result.conservativeResize(std::max<Eigen::Index>(100, 2 * online_result.rows()),
                                         dim);
      }
      post_process.GetFrame(online_rows, &feat);
      for (int32_t d = 0; d < dim; ++d) online_result(online_rows, d) = feat[d];
    }
  } while (cur_offset < n);

  if (pitch_opts.simulate_first_pass_online) {
    if (online_rows == 0) {
      TRELVO_LOGE("No features output since wave file too short");
      return FloatMatrix(0, dim);
    }
    return online_result.topRows(online_rows);
  }
  // Otherwise every frame is read after the input ends, from the final traceback.
  const int32_t num_frames = post_process.NumFramesReady();
  FloatMatrix output(num_frames, dim);
  for (int32_t f = 0; f < num_frames; ++f) {
    post_process.GetFrame(f, &feat);
    for (int32_t d = 0; d < dim; ++d) output(f, d) = feat[d];
  }
  return output;
}

}  // namespace vornfbank
