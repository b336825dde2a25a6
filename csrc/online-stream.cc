/*
 * Implements OnlineStream by forwarding every public call to a private Impl, which owns a
 * FeatureExtractor, a mutex and a count of processed frames. Feeding samples, ending input,
 * counting ready frames and copying frames each hold the mutex for the whole extractor call.
 * Samples can therefore be fed on one thread while frames are read on another without the
 * extractor seeing both calls at once.
 */
#include "csrc/online-stream.h"

#include <mutex>

#include "csrc/feature-extractor.h"

namespace trelvo {

class OnlineStream::Impl {
 public:
  explicit Impl(const FeatureExtractorConfig &config) : feat_extractor_(config) {}

  void AcceptWaveform(int32_t sampling_rate, const float *waveform, int32_t n) {
    const std::lock_guard<std::mutex> lock(mutex_);
    feat_extractor_.AcceptWaveform(sampling_rate, waveform, n);
  }

  void InputFinished() {
    const std::lock_guard<std::mutex> lock(mutex_);
    feat_extractor_.InputFinished();
  }

  int32_t NumFramesReady() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return feat_extractor_.NumFramesReady();
  }

  std::vector<float> GetFrames(int32_t frame_index, int32_t n) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return feat_extractor_.GetFrames(frame_index, n);
  }

  int32_t ProcessedFrames() const { return processed_frames_; }
  void SetProcessedFrames(int32_t n) { processed_frames_ = n; }

 private:
  FeatureExtractor feat_extractor_;
  // Declared mutable so that the const NumFramesReady can still lock it.
  mutable std::mutex mutex_;
  int32_t processed_frames_ = 0;
};

OnlineStream::OnlineStream(const FeatureExtractorConfig &config)
    : impl_(std::make_unique<Impl>(config)) {}

// Defined here, where Impl is a complete type, because destroying the std::unique_ptr<Impl> member
// needs the full definition of Impl.
OnlineStream::~OnlineStream() = default;

void OnlineStream::AcceptWaveform(int32_t sampling_rate, const float *waveform, int32_t n) {
  impl_->AcceptWaveform(sampling_rate, waveform, n);
}

void OnlineStream::InputFinished() { impl_->InputFinished(); }

int32_t OnlineStream::NumFramesReady() const { return impl_->NumFramesReady(); }

std::vector<float> OnlineStream::GetFrames(int32_t frame_index, int32_t n) {
  return impl_->GetFrames(frame_index, n);
}

int32_t OnlineStream::ProcessedFrames() const { return impl_->ProcessedFrames(); }

void OnlineStream::SetProcessedFrames(int32_t n) { impl_->SetProcessedFrames(n); }

}  // namespace trelvo
