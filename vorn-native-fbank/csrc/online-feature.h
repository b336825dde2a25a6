// Online frame features: samples arrive in pieces of any size, every frame they allow is
// computed once and kept in a frame store, and the last frames are finished when the
// input ends. OfflineStream and the diarization program's feature extractor hold these.
#ifndef VORN_NATIVE_FBANK_CSRC_ONLINE_FEATURE_H_
#define VORN_NATIVE_FBANK_CSRC_ONLINE_FEATURE_H_

#include <cstdint>
#include <deque>
#include <vector>

#include "vorn-native-fbank/csrc/feature-fbank.h"
#include "vorn-native-fbank/csrc/feature-mfcc.h"
#include "vorn-native-fbank/csrc/feature-whisper.h"
#include "vorn-native-fbank/csrc/raw-frame-computer.h"

namespace vornfbank {

// Frames by absolute index; the oldest may be dropped (by a size limit or by Pop).
class RecyclingVector {
 public:
  // max_items < 0: no limit.
  explicit RecyclingVector(int32_t max_items = -1) : max_items_(max_items) {}

  // Frame `index`. Throws std::runtime_error for a frame already dropped and
  // std::out_of_range for one not yet stored.
  const float *At(int32_t index) const;
  void PushBack(std::vector<float> item);
  // first available index + number of frames held.
  int32_t Size() const;
  // Drops the n oldest frames (fewer when fewer are held); n <= 0 does nothing.
  void Pop(int32_t n);

 private:
  std::deque<std::vector<float>> items_;
  int32_t max_items_;
  int32_t first_available_index_ = 0;
};

// The online wrapper over one frame computer (fbank, MFCC, whisper-style, raw frames).
template <class C>
class OnlineGenericBaseFeature {
 public:
  explicit OnlineGenericBaseFeature(const typename C::Options &opts);

  int32_t Dim() const { return computer_.Dim(); }
  int32_t NumFramesReady() const { return features_.Size(); }
  // Dim() floats of frame i, valid while the object lives and the frame is not popped.
  const float *GetFrame(int32_t frame) const { return features_.At(frame); }
  const FrameExtractionOptions &GetFrameOptions() const { return computer_.GetFrameOptions(); }

  // Throws std::runtime_error after InputFinished() and std::invalid_argument when
  // sampling_rate differs from the options' rate; n = 0 is always accepted.
  void AcceptWaveform(float sampling_rate, const float *waveform, int32_t n);
  // No more samples will come: computes the last frames.
  void InputFinished();
  bool IsInputFinished() const { return input_finished_; }
  // Drops the n oldest frames of the store.
  void Pop(int32_t n) { features_.Pop(n); }

 private:
  void ComputePendingFrames();
  // Computes the frames that `size` samples at `wave` (the first being waveform_offset_)
  // allow and returns how many leading samples no later frame needs.
  int64_t ComputeFrames(const float *wave, int64_t size);

  C computer_;
  std::vector<float> window_;
  RecyclingVector features_;
  bool input_finished_ = false;
  int64_t waveform_offset_ = 0;  // absolute index of waveform_remainder_[0]
  std::vector<float> waveform_remainder_;
};

using OnlineFbank = OnlineGenericBaseFeature<FbankComputer>;
using OnlineMfcc = OnlineGenericBaseFeature<MfccComputer>;
using OnlineWhisperFbank = OnlineGenericBaseFeature<WhisperFeatureComputer>;
using OnlineRawFrames = OnlineGenericBaseFeature<RawFrameComputer>;

extern template class OnlineGenericBaseFeature<FbankComputer>;
extern template class OnlineGenericBaseFeature<MfccComputer>;
extern template class OnlineGenericBaseFeature<WhisperFeatureComputer>;
extern template class OnlineGenericBaseFeature<RawFrameComputer>;

}  // namespace vornfbank

#endif  // VORN_NATIVE_FBANK_CSRC_ONLINE_FEATURE_H_
