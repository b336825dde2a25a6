/*
 * Turns audio fed in pieces into stored feature frames using a computer type C, which is
 * explicitly instantiated below for four computers. AcceptWaveform either frames the caller's
 * samples directly or appends them to waveform_remainder_. ComputeFrames makes every frame that
 * the samples seen so far allow and reports how many leading samples are no longer needed.
 * waveform_offset_ holds the absolute index of the first held sample, so frame positions stay
 * correct as samples are dropped. InputFinished sets the flag that lets NumFrames count the
 * trailing frames, then computes them.
 */
#include "vorn-native-fbank/csrc/online-feature.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace vornfbank {

// Indices are absolute. Those below the first held frame throw runtime_error, and those past the
// end throw std::out_of_range from items_.at.
const float *RecyclingVector::At(int32_t index) const {
  if (index < first_available_index_) {
    throw std::runtime_error(
        "Attempted to retrieve feature vector that was already removed by "
        "the RecyclingVector (index = " +
        std::to_string(index) + "; first_available_index = " +
        std::to_string(first_available_index_) + "; size = " + std::to_string(Size()) + ")");
  }
  return items_.at(index - first_available_index_).data();
}

void RecyclingVector::PushBack(std::vector<float> item) {
  // When the store is at max_items_, the oldest item is dropped and its index becomes unreadable.
  if (static_cast<int32_t>(items_.size()) == max_items_) {
    items_.pop_front();
    ++first_available_index_;
  }
  items_.push_back(std::move(item));
}

int32_t RecyclingVector::Size() const {
  // Counts every item ever pushed, so popping never changes it.
  return first_available_index_ + static_cast<int32_t>(items_.size());
}

void RecyclingVector::Pop(int32_t n) {
  // Does nothing for n <= 0 and stops early when nothing is held.
  for (int32_t i = 0; i < n && !items_.empty(); ++i) {
    items_.pop_front();
    ++first_available_index_;
  }
}

template <class C>
OnlineGenericBaseFeature<C>::OnlineGenericBaseFeature(const typename C::Options &opts)
    : computer_(opts) {
  const FrameExtractionOptions &f = computer_.GetFrameOptions();
  window_ = GetWindow(f.window_type, f.WindowSize(), f.blackman_coeff);
}

template <class C>
void OnlineGenericBaseFeature<C>::AcceptWaveform(float sampling_rate, const float *waveform,
                                                 int32_t n) {
  // Returns before the finished check, so an empty call is allowed after InputFinished.
  if (n == 0) return;
  if (input_finished_) {
    throw std::runtime_error("AcceptWaveform called after InputFinished() was called.");
  }
  if (sampling_rate != computer_.GetFrameOptions().samp_freq) {
    throw std::invalid_argument("sampling_rate does not match the options");
  }
  if (!waveform_remainder_.empty()) {
    waveform_remainder_.insert(waveform_remainder_.end(), waveform, waveform + n);
    ComputePendingFrames();
    return;
  }
  // Nothing is held: frame the caller's samples where they are and keep only the tail
  // that later frames need, instead of copying the whole piece first.
  int64_t discard = 0;
  try {
    discard = ComputeFrames(waveform, n);
  } catch (...) {
    waveform_remainder_.assign(waveform, waveform + n);
    throw;
  }
  // For example, 1000 samples give 4 frames and a next-frame start of 640. That leaves 360 samples
  // held and an offset of 640.
  if (discard >= n) {
    waveform_offset_ += n;
    return;
  }
  // Without snip_edges, the next frame can start before the offset; nothing is dropped then.
  if (discard < 0) discard = 0;
  waveform_remainder_.assign(waveform + discard, waveform + n);
  waveform_offset_ += discard;
}

template <class C>
void OnlineGenericBaseFeature<C>::InputFinished() {
  input_finished_ = true;
  ComputePendingFrames();
}

template <class C>
void OnlineGenericBaseFeature<C>::ComputePendingFrames() {
  const int64_t held = static_cast<int64_t>(waveform_remainder_.size());
  const int64_t discard = ComputeFrames(waveform_remainder_.data(), held);
  if (discard <= 0) return;
  if (discard >= held) {
    waveform_offset_ += held;
    waveform_remainder_.clear();
  } else {
    waveform_remainder_.erase(waveform_remainder_.begin(), waveform_remainder_.begin() + discard);
    waveform_offset_ += discard;
  }
}

template <class C>
int64_t OnlineGenericBaseFeature<C>::ComputeFrames(const float *wave, int64_t size) {
  const FrameExtractionOptions &opts = computer_.GetFrameOptions();
  const int32_t num_frames_old = features_.Size();
  // Counts the frames possible from all samples seen so far, not just those held now.
  const int32_t num_frames_new = NumFrames(waveform_offset_ + size, opts, input_finished_);
  if (num_frames_new < num_frames_old) {
    throw std::runtime_error("the number of frames decreased");
  }
  const bool need_energy = computer_.NeedRawLogEnergy();
  std::vector<float> window;
  for (int32_t f = num_frames_old; f < num_frames_new; ++f) {
    std::fill(window.begin(), window.end(), 0.0f);
    float raw_log_energy = 0;
    ExtractWindow(waveform_offset_, wave, size, f, opts, window_, &window,
                  need_energy ? &raw_log_energy : nullptr);
    std::vector<float> feature(computer_.Dim(), 0.0f);
    computer_.Compute(raw_log_energy, 1.0f, &window, feature.data());
    features_.PushBack(std::move(feature));
  }

  // Samples before the first sample of the next frame are no longer needed.
  const int64_t shift = opts.WindowShift();
  int64_t first_sample_of_next_frame = num_frames_new * shift;
  // For example, with snip_edges off, 4 frames, a shift of 160 and a window of 400, the next frame
  // starts at 640 + 80 - 200 = 520.
  if (!opts.snip_edges) first_sample_of_next_frame += shift / 2 - opts.WindowSize() / 2;
  return static_cast<int32_t>(first_sample_of_next_frame - waveform_offset_);
}

template class OnlineGenericBaseFeature<FbankComputer>;
template class OnlineGenericBaseFeature<MfccComputer>;
template class OnlineGenericBaseFeature<WhisperFeatureComputer>;
template class OnlineGenericBaseFeature<RawFrameComputer>;

}  // namespace vornfbank
