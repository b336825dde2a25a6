/*
 * Implements OfflineStream as a thin wrapper over Impl, whose constructor picks one of four modes:
 * fbank or MFCC from a FeatureExtractorConfig, a whisper-style fbank from WhisperTag, or raw
 * samples. AcceptWaveform scales samples by 32768 when normalize_samples is off and resamples to
 * the configured rate when needed. Feed then pushes the result into the extractor and marks input
 * finished at once, so a feature stream takes one call. GetFrames copies the ready frames (capped
 * at whole hops for half-hop whisper streams) into the caller's buffer and normalises that copy
 * per feature when configured. Each stream also carries its own option map, result and hotword
 * graph.
 */
#include "csrc/offline-stream.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include "csrc/feature-normalize.h"
#include "csrc/log.h"
#include "csrc/text-utils.h"
#include "vorn-native-fbank/csrc/online-feature.h"
#include "vorn-native-fbank/csrc/resample.h"

namespace trelvo {
namespace {

// The log floor of fbank streams whose frames are normalised later: ln(e + 2^-24).
constexpr float kNormalizedLogFloor = 5.9604645e-08f;

// Reached only with a non-empty normalize_type; any value but "per_feature" is fatal, so a bad
// type shows up when frames are read, not at construction.
void NemoNormalizeFeatures(const std::string &normalize_type, float *data, int32_t num_frames,
                           int32_t dim) {
  if (normalize_type != "per_feature") {
    TRELVO_FATAL("Only normalize_type=per_feature is implemented. Given: %s",
                 normalize_type.c_str());
  }
  NormalizePerFeature(data, num_frames, dim);
}

}  // namespace

class OfflineStream::Impl {
 public:
  Impl(const FeatureExtractorConfig &config, ContextGraphPtr context_graph)
      : config_(config), context_graph_(std::move(context_graph)) {
    // Only one of mfcc_ and fbank_ is built and the other stays null, which is how Feed,
    // NumFramesReady and GetFrame choose their branch.
    if (config_.is_mfcc) {
      CopyFrameAndMelOptions(config_, &mfcc_opts_.frame_opts, &mfcc_opts_.mel_opts);
      mfcc_opts_.num_ceps = config_.num_ceps;
      mfcc_opts_.use_energy = config_.use_energy;
      mfcc_ = std::make_unique<vornfbank::OnlineMfcc>(mfcc_opts_);
    } else {
      CopyFrameAndMelOptions(config_, &fbank_opts_.frame_opts, &fbank_opts_.mel_opts);
      // When frames will be normalised later, the extractor does not clamp to its log floor and
      // uses kNormalizedLogFloor as that floor.
      if (!config_.normalize_type.empty()) {
        fbank_opts_.clamp_to_log_floor = false;
        fbank_opts_.log_floor = kNormalizedLogFloor;
      }
      fbank_ = std::make_unique<vornfbank::OnlineFbank>(fbank_opts_);
    }
  }

  // Whisper streams leave config_ at its defaults except sampling_rate, which is set to 16000 so
  // that any other input rate is resampled.
  explicit Impl(WhisperTag tag) {
    fbank_opts_.frame_opts.samp_freq = 16000;
    fbank_opts_.mel_opts.num_bins = tag.dim;
    vornfbank::WhisperFeatureOptions whisper_opts;
    whisper_opts.frame_opts = fbank_opts_.frame_opts;
    whisper_opts.dim = tag.dim;
    whisper_fbank_ = std::make_unique<vornfbank::OnlineWhisperFbank>(whisper_opts);
    config_.sampling_rate = static_cast<int32_t>(fbank_opts_.frame_opts.samp_freq);
    if (tag.half_hop_pad) {
      half_hop_pad_ = true;
      // The hop is 160 samples at 16 kHz, so 80 reflected samples are prepended.
      num_pad_samples_ = HopSize() / 2;
    }
  }

  // A raw-sample stream (Moonshine or Omnilingual CTC).
  Impl() : raw_samples_(true) {}

  void AcceptWaveform(int32_t sampling_rate, const float *waveform, int32_t n) {
    // On the scaling path the input is copied first, so the caller's buffer is never changed.
    if (config_.normalize_samples) {
      AcceptWaveformImpl(sampling_rate, waveform, n);
      return;
    }
    std::vector<float> scaled(waveform, waveform + n);
    for (auto &x : scaled) x *= 32768;
    AcceptWaveformImpl(sampling_rate, scaled.data(), n);
  }

  int32_t FeatureDim() const {
    // A raw stream reports its whole sample count as the width of its one frame.
    if (raw_samples_) return static_cast<int32_t>(samples_.size());
    if (mfcc_) return mfcc_opts_.num_ceps;
    return fbank_opts_.mel_opts.num_bins;
  }

  int32_t NumFrames() const {
    if (raw_samples_) return 1;
    const int32_t n = NumFramesReady();
    if (!half_hop_pad_) return n;
    // Counts whole hops of the caller's samples only, e.g. 1000 / 160 = 6, clamped to the frames
    // the extractor has ready; the padding itself adds no frame.
    return static_cast<int32_t>(std::clamp<int64_t>(num_samples_ / HopSize(), 0, n));
  }

  void GetFrames(float *out) const {
    if (raw_samples_) {
      std::copy(samples_.begin(), samples_.end(), out);
      return;
    }
    const int32_t n = NumFrames();
    // No whole hop means no frame, and normalisation is skipped as well.
    if (half_hop_pad_ && n == 0) return;
    const int32_t dim = FeatureDim();
    for (int32_t i = 0; i < n; ++i) {
      const float *frame = GetFrame(i);
      // The offset is computed in size_t so that i * dim cannot overflow int32.
      std::copy(frame, frame + dim, out + static_cast<size_t>(i) * dim);
    }
    // Normalising the output buffer, not the extractor's frames, makes every call start from the
    // same raw values.
    if (!config_.normalize_type.empty()) {
      NemoNormalizeFeatures(config_.normalize_type, out, n, dim);
    }
  }

  const OfflineRecognitionResult &GetResult() const { return r_; }
  void SetResult(const OfflineRecognitionResult &r) { r_ = r; }
  const ContextGraphPtr &GetContextGraph() const { return context_graph_; }

  void SetOption(const std::string &key, const std::string &value) { options_[key] = value; }

  const std::string &GetOption(const std::string &key) const {
    // One static empty string shared by all streams, so the returned reference stays valid after
    // this stream is gone.
    static const std::string kEmpty;
    const auto it = options_.find(key);
    return it == options_.end() ? kEmpty : it->second;
  }

  int32_t GetOptionInt(const std::string &key, int32_t default_value) const {
    const auto it = options_.find(key);
    // A present value that does not parse also yields the default; the tests expect "abc" with
    // default 3 to give 3.
    return it == options_.end() ? default_value : StringToIntOr(it->second, default_value);
  }

  float GetOptionFloat(const std::string &key, float default_value) const {
    const auto it = options_.find(key);
    return it == options_.end() ? default_value : StringToFloatOr(it->second, default_value);
  }

  bool HasOption(const std::string &key) const { return options_.count(key) > 0; }

 private:
  // Samples per 10 ms hop of a whisper-style stream (160 at 16 kHz).
  int32_t HopSize() const { return static_cast<int32_t>(fbank_opts_.frame_opts.samp_freq * 0.01f); }

  void AcceptWaveformImpl(int32_t sampling_rate, const float *waveform, int32_t n) {
    // Exact equality only; any other rate builds a new resampler for this one call and logs that
    // it did.
    if (sampling_rate == config_.sampling_rate) {
      Feed(waveform, n);
      return;
    }
    TRELVO_LOGE("Creating a resampler:\n   in_sample_rate: %d\n   output_sample_rate: %d\n",
                sampling_rate, config_.sampling_rate);
    // The cutoff is 0.495 of the lower rate, just below its Nyquist frequency of half the rate:
    // 8000 in and 16000 out gives 3960 Hz.
    const auto min_rate = static_cast<float>(std::min(sampling_rate, config_.sampling_rate));
    const auto cutoff = static_cast<float>(min_rate * 0.495);
    vornfbank::LinearResample resampler(sampling_rate, config_.sampling_rate, cutoff, 6);
    std::vector<float> resampled;
    // The whole input is resampled in one call into a new buffer.
    resampler.Resample(waveform, n, true, &resampled);
    Feed(resampled.data(), static_cast<int32_t>(resampled.size()));
  }

  // raw_samples_ is tested first because raw streams have no extractor; the extractor branches
  // follow the same null checks as NumFramesReady.
  void Feed(const float *waveform, int32_t n) {
    const auto rate = static_cast<float>(config_.sampling_rate);
    if (raw_samples_) {
      samples_.insert(samples_.end(), waveform, waveform + n);
    } else if (fbank_) {
      fbank_->AcceptWaveform(rate, waveform, n);
      // The input is finished right after the one AcceptWaveform, which is why a feature stream
      // must be fed exactly once.
      fbank_->InputFinished();
    } else if (mfcc_) {
      mfcc_->AcceptWaveform(rate, waveform, n);
      mfcc_->InputFinished();
    } else {
      FeedWhisper(rate, waveform, n);
    }
  }

  // Whisper-style streams with half-hop padding first prepend `num_pad_samples_`
  // reflected samples (zeros where the utterance is too short to reflect).
  void FeedWhisper(float rate, const float *waveform, int32_t n) {
    const int32_t p = num_pad_samples_;
    // Padding is added on the first non-empty call only; num_pad_samples_ drops to 0 afterwards.
    if (p > 0 && n > 0) {
      std::vector<float> padded(static_cast<size_t>(p) + n, 0.0f);
      if (n > p) {
        // Reflection skips sample 0: with p = 80, padded[0] is waveform[80] and padded[79] is
        // waveform[1]. It needs waveform[p] to exist, hence n > p; shorter input keeps the zero
        // padding.
        for (int32_t i = 0; i < p; ++i) padded[i] = waveform[p - i];
      }
      std::copy(waveform, waveform + n, padded.begin() + p);
      whisper_fbank_->AcceptWaveform(rate, padded.data(), static_cast<int32_t>(padded.size()));
      num_pad_samples_ = 0;
    } else {
      whisper_fbank_->AcceptWaveform(rate, waveform, n);
    }
    // Only the caller's samples are counted, so NumFrames can cap the frames at whole hops of real
    // audio.
    num_samples_ += n;
    whisper_fbank_->InputFinished();
  }

  // Falls through to whisper_fbank_ when neither fbank_ nor mfcc_ exists; raw streams never get
  // here, as NumFrames returns before calling it.
  int32_t NumFramesReady() const {
    if (fbank_) return fbank_->NumFramesReady();
    if (mfcc_) return mfcc_->NumFramesReady();
    return whisper_fbank_->NumFramesReady();
  }

  const float *GetFrame(int32_t i) const {
    if (fbank_) return fbank_->GetFrame(i);
    if (mfcc_) return mfcc_->GetFrame(i);
    return whisper_fbank_->GetFrame(i);
  }

  FeatureExtractorConfig config_;
  std::unique_ptr<vornfbank::OnlineFbank> fbank_;
  std::unique_ptr<vornfbank::OnlineMfcc> mfcc_;
  std::unique_ptr<vornfbank::OnlineWhisperFbank> whisper_fbank_;
  vornfbank::FbankOptions fbank_opts_;
  vornfbank::MfccOptions mfcc_opts_;
  OfflineRecognitionResult r_;
  ContextGraphPtr context_graph_;
  bool raw_samples_ = false;  // Moonshine and Omnilingual CTC streams
  bool half_hop_pad_ = false;
  int32_t num_pad_samples_ = 0;  // reflected samples still to prepend
  int64_t num_samples_ = 0;      // samples fed to the whisper-style feature, padding excluded
  std::vector<float> samples_;   // raw-sample streams only
  // Per-stream decoder options, key to text value; SetOption overwrites an existing key.
  std::unordered_map<std::string, std::string> options_;
};

OfflineStream::OfflineStream(const FeatureExtractorConfig &config, ContextGraphPtr context_graph)
    : impl_(std::make_unique<Impl>(config, std::move(context_graph))) {}
OfflineStream::OfflineStream(WhisperTag tag) : impl_(std::make_unique<Impl>(tag)) {}
OfflineStream::OfflineStream(MoonshineTag) : impl_(std::make_unique<Impl>()) {}
OfflineStream::OfflineStream(OmnilingualAsrTag) : impl_(std::make_unique<Impl>()) {}
OfflineStream::~OfflineStream() = default;

void OfflineStream::AcceptWaveform(int32_t sampling_rate, const float *waveform, int32_t n) {
  impl_->AcceptWaveform(sampling_rate, waveform, n);
}
int32_t OfflineStream::FeatureDim() const { return impl_->FeatureDim(); }
int32_t OfflineStream::NumFrames() const { return impl_->NumFrames(); }
std::vector<float> OfflineStream::GetFrames() const {
  // Sized from NumFrames and FeatureDim before the copy; a raw stream gives 1 × sample count.
  std::vector<float> frames(static_cast<size_t>(NumFrames()) * FeatureDim());
  impl_->GetFrames(frames.data());
  return frames;
}
void OfflineStream::GetFrames(float *out) const { impl_->GetFrames(out); }
const OfflineRecognitionResult &OfflineStream::GetResult() const { return impl_->GetResult(); }
void OfflineStream::SetResult(const OfflineRecognitionResult &r) { impl_->SetResult(r); }
const ContextGraphPtr &OfflineStream::GetContextGraph() const { return impl_->GetContextGraph(); }
void OfflineStream::SetOption(const std::string &key, const std::string &value) {
  impl_->SetOption(key, value);
}
const std::string &OfflineStream::GetOption(const std::string &key) const {
  return impl_->GetOption(key);
}
int32_t OfflineStream::GetOptionInt(const std::string &key, int32_t default_value) const {
  return impl_->GetOptionInt(key, default_value);
}
float OfflineStream::GetOptionFloat(const std::string &key, float default_value) const {
  return impl_->GetOptionFloat(key, default_value);
}
bool OfflineStream::HasOption(const std::string &key) const { return impl_->HasOption(key); }

bool FitsOneStream(size_t num_samples, const std::string &source) {
  // 2147483647, the largest count that the int32 n of AcceptWaveform can carry.
  constexpr auto kMax = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  if (num_samples <= kMax) return true;
  TRELVO_LOGE("'%s' has %zu samples; one stream takes at most %zu", source.c_str(), num_samples,
              kMax);
  return false;
}

}  // namespace trelvo
