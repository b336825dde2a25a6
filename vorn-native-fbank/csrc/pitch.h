// Pitch features: the signal is downsampled, each frame's normalised cross-correlation
// over a range of lags is resampled onto a geometric lag grid, a Viterbi search with a
// pitch-jump penalty picks one lag per frame, and a post-processor turns the chosen lags
// into a voicing feature, a normalised log pitch and its delta. Used by the
// MFCC-and-pitch front end.
#ifndef VORN_NATIVE_FBANK_CSRC_PITCH_H_
#define VORN_NATIVE_FBANK_CSRC_PITCH_H_

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "vorn-native-fbank/csrc/matrix.h"
#include "vorn-native-fbank/csrc/resample.h"

namespace vornfbank {

struct PitchExtractionOptions {
  float samp_freq = 16000;                  // input sampling rate, Hz
  float frame_shift_ms = 10;                // frame shift
  float frame_length_ms = 25;               // NCCF window length
  float preemph_coeff = 0;                  // pre-emphasis of each extracted window
  float min_f0 = 50;                        // lowest pitch searched, Hz
  float max_f0 = 400;                       // highest pitch searched, Hz
  float soft_min_f0 = 10;                   // weight of the cost that favours short lags
  float penalty_factor = 0.1f;              // weight of the pitch-jump penalty
  float lowpass_cutoff = 1000;              // cutoff of the downsampling filter, Hz
  float resample_freq = 4000;               // analysis rate, Hz
  float delta_pitch = 0.005f;               // relative step of the lag grid
  float nccf_ballast = 7000;                // ballast factor of the pitch NCCF
  int32_t lowpass_filter_width = 1;         // zeros of the downsampling filter
  int32_t upsample_filter_width = 5;        // zeros of the lag-grid filter
  int32_t max_frames_latency = 0;           // latency limit of the online traceback
  int32_t frames_per_chunk = 0;             // feed size in frames; 0 = whole signal at once
  bool simulate_first_pass_online = false;  // output each frame as first computed
  int32_t recompute_frame = 500;     // frames kept for one recomputation with the final energy
  bool nccf_ballast_online = false;  // energy statistics grow frame by frame
  bool snip_edges = true;            // frame placement

  int32_t NccfWindowSize() const;
  int32_t NccfWindowShift() const;
};

struct ProcessPitchOptions {
  float pitch_scale = 2;
  float pov_scale = 2;
  float pov_offset = 0;
  float delta_pitch_scale = 10;
  float delta_pitch_noise_stddev = 0.005f;
  int32_t normalization_left_context = 75;
  int32_t normalization_right_context = 75;
  int32_t delta_window = 2;
  int32_t delay = 0;
  bool add_pov_feature = true;
  bool add_normalized_log_pitch = true;
  bool add_delta_pitch = true;
  bool add_raw_log_pitch = false;
};

// Probability of voicing from an NCCF value.
float NccfToPov(float nccf);

class OnlinePitchFeatureImpl {
 public:
  explicit OnlinePitchFeatureImpl(const PitchExtractionOptions &opts);
  ~OnlinePitchFeatureImpl();
  OnlinePitchFeatureImpl(const OnlinePitchFeatureImpl &) = delete;
  OnlinePitchFeatureImpl &operator=(const OnlinePitchFeatureImpl &) = delete;

  // Throws std::invalid_argument when sampling_rate differs from the options' rate.
  void AcceptWaveform(float sampling_rate, const float *samples, int32_t n);
  void InputFinished();
  bool IsInputFinished() const { return input_finished_; }

  int32_t NumFramesReady() const;
  // The chosen (grid index, NCCF) of frame f and the lag grid (seconds).
  const std::pair<int32_t, float> &ChosenLag(int32_t f) const { return lag_nccf_[f]; }
  const std::vector<float> &Lags() const { return lags_; }

 private:
  struct FrameInfo;
  struct NccfInfo;

  void Process(const float *samples, int32_t n);
  int32_t NumFramesAvailable(int64_t num_downsampled_samples) const;
  void ExtractFrame(const std::vector<float> &downsampled, int64_t sample_index,
                    std::vector<float> *window) const;
  void UpdateRemainder(const std::vector<float> &downsampled);
  void ComputeBacktraces(const std::vector<float> &nccf_pitch, FrameInfo *info,
                         std::vector<float> *next_forward_cost);
  void AdvanceForwardCost(std::vector<float> *next_forward_cost);
  void TraceBack();
  int32_t ComputeLatency() const;
  void RecomputeBacktraces();

  PitchExtractionOptions opts_;
  int32_t nccf_first_lag_;
  int32_t nccf_last_lag_;
  std::vector<float> lags_;
  std::unique_ptr<ArbitraryResample> nccf_resampler_;
  std::unique_ptr<LinearResample> signal_resampler_;
  std::vector<FrameInfo> frame_info_;  // element 0 stands for the frame before the first
  std::vector<NccfInfo> nccf_info_;    // frames below recompute_frame
  std::vector<std::pair<int32_t, int32_t>> index_info_;  // search bounds per state
  int32_t frames_latency_ = 0;
  std::vector<float> forward_cost_;
  double forward_cost_remainder_ = 0;
  std::vector<std::pair<int32_t, float>> lag_nccf_;
  bool input_finished_ = false;
  double signal_sumsq_ = 0;
  double signal_sum_ = 0;
  int64_t downsampled_samples_processed_ = 0;
  std::vector<float> downsampled_signal_remainder_;
};

class OnlineProcessPitch {
 public:
  // Throws std::invalid_argument when no add_* feature is chosen.
  OnlineProcessPitch(const ProcessPitchOptions &opts, const OnlinePitchFeatureImpl *src);

  int32_t Dim() const { return dim_; }
  int32_t NumFramesReady() const;
  // Throws std::runtime_error "OnlineProcessPitch: bad frame index".
  void GetFrame(int32_t frame, std::vector<float> *feat);

 private:
  struct NormalizationStats {
    int32_t cur_num_frames = -1;
    bool input_finished = false;
    double sum_pov = 0;
    double sum_log_pitch_pov = 0;
  };

  float GetPovFeature(int32_t frame) const;
  float GetDeltaPitchFeature(int32_t frame);
  float GetRawLogPitchFeature(int32_t frame) const;
  float GetNormalizedLogPitchFeature(int32_t frame);
  void UpdateNormalizationStats(int32_t frame);
  void ExtendDeltaNoise(int32_t frame);
  float NextNoiseUniform();

  ProcessPitchOptions opts_;
  const OnlinePitchFeatureImpl *src_;
  int32_t dim_;
  std::vector<float> delta_feature_noise_;
  int32_t noise_state_ = 1;
  std::vector<NormalizationStats> normalization_stats_;
};

// Pitch features of a whole utterance: frames x Dim() of the post-processor.
FloatMatrix ComputeAndProcessVornPitch(const PitchExtractionOptions &pitch_opts,
                                       const ProcessPitchOptions &process_opts,
                                       const float *samples, int32_t n);

}  // namespace vornfbank

#endif  // VORN_NATIVE_FBANK_CSRC_PITCH_H_
