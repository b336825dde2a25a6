/*
 * Builds one frame computer from a FeatureExtractorConfig and routes audio in and frames out
 * through it. The constructor tries the computers in a fixed order: STFT when use_stft is nonzero,
 * then MFCC, whisper-style, raw frames, and fbank as the fallback. Only stft_ is handled directly;
 * WithComputer dispatches every call to whichever of the other four was built. Input is scaled by
 * 32768 unless normalize_samples is set. It is then resampled under mutex_ when its rate differs
 * from config_.sampling_rate. GetFrames copies frames out and, except for STFT, pops those before
 * the requested start, so start indices must not go back.
 */
#include "csrc/feature-extractor.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "csrc/log.h"
#include "vorn-native-fbank/csrc/online-feature.h"
#include "vorn-native-fbank/csrc/resample.h"
#include "vorn-native-fbank/csrc/stft.h"

namespace trelvo {

class FeatureExtractor::Impl {
 public:
  // These rectangular, no-dither, no-pre-emphasis settings are only read by the raw-frames branch
  // below; snip_edges keeps only frames that fit wholly inside the signal.
  explicit Impl(const FeatureExtractorConfig &config) : config_(config) {
    raw_opts_.window_type = "rectangular";
    raw_opts_.dither = 0;
    raw_opts_.preemph_coeff = 0;
    raw_opts_.remove_dc_offset = false;
    raw_opts_.round_to_power_of_two = false;
    raw_opts_.snip_edges = true;

    // Any nonzero use_stft wins over is_mfcc, is_whisper and use_raw_frames, and its value is
    // passed on as the STFT mode.
    if (config.use_stft != 0) {
      vornfbank::StftFeatureOptions opts;
      opts.samp_freq = static_cast<float>(config.sampling_rate);
      opts.frame_shift_ms = config.frame_shift_ms;
      opts.frame_length_ms = config.frame_length_ms;
      opts.num_bins = config.feature_dim;
      opts.low_freq = config.low_freq;
      opts.high_freq = config.high_freq;
      opts.preemph_coeff = config.preemph_coeff;
      opts.stft_mode = config.use_stft;
      stft_ = std::make_unique<vornfbank::StftFeatureComputer>(opts);
    } else if (config.is_mfcc) {
      CopyFrameAndMelOptions(config, &mfcc_opts_.frame_opts, &mfcc_opts_.mel_opts);
      mfcc_opts_.num_ceps = config.num_ceps;
      mfcc_opts_.use_energy = config.use_energy;
      mfcc_ = std::make_unique<vornfbank::OnlineMfcc>(mfcc_opts_);
    } else if (config.is_whisper) {
      // Whisper-style features always run at 16 kHz on unscaled samples.
      config_.normalize_samples = true;
      opts_.frame_opts.samp_freq = 16000;
      opts_.mel_opts.num_bins = config.feature_dim;
      vornfbank::WhisperFeatureOptions whisper_opts;
      whisper_opts.frame_opts = opts_.frame_opts;
      whisper_opts.dim = config.feature_dim;
      whisper_ = std::make_unique<vornfbank::OnlineWhisperFbank>(whisper_opts);
      // This edits the copy config_, not the caller's config, so AcceptWaveformImpl resamples any
      // other input rate to 16000; for example, 8000 Hz input gets a resampler with cutoff 3960.
      config_.sampling_rate = 16000;
    } else if (config.use_raw_frames) {
      raw_opts_.samp_freq = static_cast<float>(config.sampling_rate);
      raw_opts_.frame_shift_ms = config.frame_shift_ms;
      raw_opts_.frame_length_ms = config.frame_length_ms;
      raw_ = std::make_unique<vornfbank::OnlineRawFrames>(raw_opts_);
    } else {
      CopyFrameAndMelOptions(config, &opts_.frame_opts, &opts_.mel_opts);
      fbank_ = std::make_unique<vornfbank::OnlineFbank>(opts_);
    }
  }

  void AcceptWaveform(int32_t sampling_rate, const float *waveform, int32_t n) {
    if (config_.normalize_samples) {
      AcceptWaveformImpl(sampling_rate, waveform, n);
      return;
    }
    // std::max(n, 0) makes a negative n copy nothing; scaling a private copy leaves the caller's
    // buffer untouched, e.g. 0.5 becomes 16384.
    std::vector<float> scaled(waveform, waveform + std::max(n, 0));
    for (float &x : scaled) x *= 32768;
    AcceptWaveformImpl(sampling_rate, scaled.data(), n);
  }

  void InputFinished() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stft_) {
      if (resampler_) {
        std::vector<float> samples;
        // Passing no samples with the flush flag set drains what the resampler still holds, before
        // the STFT is told that input has ended.
        resampler_->Resample(nullptr, 0, true, &samples);
        stft_->AcceptWaveform(static_cast<float>(config_.sampling_rate), samples.data(),
                              static_cast<int32_t>(samples.size()));
      }
      stft_->InputFinished();
      return;
    }
    WithComputer([](auto &computer) { computer.InputFinished(); });
  }

  // Takes no lock because GetFrames calls it while holding mutex_, and std::mutex is not
  // recursive.
  int32_t NumFramesReady() const {
    if (stft_) return stft_->NumFramesReady();
    return WithComputer([](const auto &computer) { return computer.NumFramesReady(); });
  }

  int32_t FeatureDim() const {
    if (stft_) return stft_->Dim();
    return WithComputer([](const auto &computer) { return computer.Dim(); });
  }

  std::vector<float> GetFrames(int32_t frame_index, int32_t n) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const int32_t ready = NumFramesReady();
    // Frame indices are absolute: with 10 frames ready, asking for 3 frames from index 8 needs 11
    // and is fatal.
    if (frame_index + n > ready) TRELVO_FATAL("%d + %d > %d\n", frame_index, n, ready);
    if (stft_) return stft_->GetFrames(frame_index, n);
    if (frame_index < last_frame_index_) {
      TRELVO_FATAL("last_frame_index_: %d, frame_index_: %d", last_frame_index_, frame_index);
    }
    const int32_t dim = FeatureDim();
    std::vector<float> frames(static_cast<size_t>(n) * dim);
    WithComputer([&](auto &computer) {
      // Drops the frames between the previous start and this one: with last_frame_index_ 0 and
      // frame_index 5, five are popped, and a repeat call at 5 pops none. GetFrame still takes
      // absolute indices afterwards.
      computer.Pop(frame_index - last_frame_index_);
      for (int32_t i = 0; i < n; ++i) {
        const float *frame = computer.GetFrame(frame_index + i);
        std::copy(frame, frame + dim, frames.begin() + static_cast<size_t>(i) * dim);
      }
    });
    // The start is recorded, not the end, so the frames just returned stay available to a later
    // call starting at the same index.
    last_frame_index_ = frame_index;
    return frames;
  }

 private:
  void AcceptWaveformImpl(int32_t sampling_rate, const float *waveform, int32_t n) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A resampler, once created, takes all later input; the direct path is used only while none
    // exists.
    if (!resampler_ && sampling_rate == config_.sampling_rate) {
      AcceptWaveformWrapper(static_cast<float>(sampling_rate), waveform, n);
      return;
    }
    if (!resampler_) {
      TRELVO_LOGE("Creating a resampler:\n   in_sample_rate: %d\n   output_sample_rate: %d\n",
                  sampling_rate, config_.sampling_rate);
      // The cutoff sits just under half the lower rate: 44100 to 16000 gives 7920 Hz, below the
      // 8000 Hz Nyquist limit of the output.
      const float cutoff = std::min(sampling_rate, config_.sampling_rate) * 0.495f;
      resampler_ = std::make_unique<vornfbank::LinearResample>(sampling_rate, config_.sampling_rate,
                                                               cutoff, 6);
    } else if (sampling_rate != resampler_->GetInputSamplingRate()) {
      TRELVO_FATAL("You changed the input sampling rate!! Expected: %d, given: %d",
                   resampler_->GetInputSamplingRate(), sampling_rate);
    }
    std::vector<float> samples;
    // The flush flag is false here so the resampler keeps its tail for the next chunk;
    // InputFinished drains it.
    resampler_->Resample(waveform, n, false, &samples);
    AcceptWaveformWrapper(static_cast<float>(config_.sampling_rate), samples.data(),
                          static_cast<int32_t>(samples.size()));
  }

  void AcceptWaveformWrapper(float sampling_rate, const float *waveform, int32_t n) {
    if (stft_) {
      stft_->AcceptWaveform(sampling_rate, waveform, n);
      return;
    }
    WithComputer([&](auto &computer) { computer.AcceptWaveform(sampling_rate, waveform, n); });
  }

  // Calls f on the one online computer that construction chose (all but the STFT one).
  template <typename F>
  auto WithComputer(F &&f) const -> decltype(f(std::declval<vornfbank::OnlineFbank &>())) {
    // Every lambda must return the type it returns for OnlineFbank. With only stft_ built this is
    // fatal, so callers test stft_ first.
    if (fbank_) return f(*fbank_);
    if (mfcc_) return f(*mfcc_);
    if (whisper_) return f(*whisper_);
    if (raw_) return f(*raw_);
    TRELVO_FATAL("unreachable code");
  }

  // After construction exactly one of these five pointers is non-null.
  std::unique_ptr<vornfbank::StftFeatureComputer> stft_;
  std::unique_ptr<vornfbank::OnlineFbank> fbank_;
  std::unique_ptr<vornfbank::OnlineMfcc> mfcc_;
  std::unique_ptr<vornfbank::OnlineWhisperFbank> whisper_;
  std::unique_ptr<vornfbank::OnlineRawFrames> raw_;
  vornfbank::FbankOptions opts_;
  vornfbank::FrameExtractionOptions raw_opts_;
  vornfbank::MfccOptions mfcc_opts_;
  // A copy that the whisper branch edits; every method reads this copy, not the caller's config.
  FeatureExtractorConfig config_;
  std::mutex mutex_;
  std::unique_ptr<vornfbank::LinearResample> resampler_;
  // Start index of the previous GetFrames call; frames before it have already been popped.
  int32_t last_frame_index_ = 0;
};

FeatureExtractor::FeatureExtractor(const FeatureExtractorConfig &config)
    : impl_(std::make_unique<Impl>(config)) {}

FeatureExtractor::~FeatureExtractor() = default;

void FeatureExtractor::AcceptWaveform(int32_t sampling_rate, const float *waveform, int32_t n) {
  impl_->AcceptWaveform(sampling_rate, waveform, n);
}

void FeatureExtractor::InputFinished() { impl_->InputFinished(); }

int32_t FeatureExtractor::NumFramesReady() const { return impl_->NumFramesReady(); }

std::vector<float> FeatureExtractor::GetFrames(int32_t frame_index, int32_t n) {
  return impl_->GetFrames(frame_index, n);
}

int32_t FeatureExtractor::FeatureDim() const { return impl_->FeatureDim(); }

}  // namespace trelvo
