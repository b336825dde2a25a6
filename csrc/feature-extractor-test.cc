/*
 * Checks how FeatureExtractor picks its computer from the config, with each one's feature size and
 * frame count. It also covers raw frames, sample scaling, the whisper path's fixed rate, a single
 * resampler per stream, the fatal rate change, GetFrames' rules on start and length, and
 * OnlineStream forwarding.
 */
#include "csrc/feature-extractor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "csrc/online-stream.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::Sine;

// No dither keeps the features deterministic, so frames can be compared exactly.
FeatureExtractorConfig Fbank() {
  FeatureExtractorConfig c;
  c.sampling_rate = 16000;
  c.feature_dim = 80;
  c.dither = 0;
  return c;
}

std::vector<float> AllFrames(FeatureExtractor *e) { return e->GetFrames(0, e->NumFramesReady()); }

TEST(FeatureExtractorTest, ComputerChosenByConfig) {
  struct Case {
    const char *name;
    void (*set)(FeatureExtractorConfig *);
    int32_t dim;
    int32_t frames;  // for 1 s at 16 kHz
  };
  // For 16000 samples, a 10 ms shift of 160 samples gives 100 frames. Raw frames of 400 samples
  // (25 ms) give 1 + floor((16000 - 400) / 160) = 98.
  const std::vector<Case> cases = {
      {"fbank", [](FeatureExtractorConfig *) {}, 80, 100},
      {"mfcc", [](FeatureExtractorConfig *c) { c->is_mfcc = true; }, 13, 100},
      {"whisper", [](FeatureExtractorConfig *c) { c->is_whisper = true; }, 80, 100},
      {"raw frames", [](FeatureExtractorConfig *c) { c->use_raw_frames = true; }, 400, 98},
      {"stft", [](FeatureExtractorConfig *c) { c->use_stft = 1; }, 80, 100},
      // STFT comes first, whatever else is set.
      {"stft over mfcc", [](FeatureExtractorConfig *c) { c->use_stft = 2, c->is_mfcc = true; }, 80,
       100},
  };
  const std::vector<float> x = Sine(16000, 440, 1);
  for (const Case &c : cases) {
    FeatureExtractorConfig config = Fbank();
    c.set(&config);
    FeatureExtractor e(config);
    e.AcceptWaveform(16000, x.data(), static_cast<int32_t>(x.size()));
    e.InputFinished();
    EXPECT_EQ(e.FeatureDim(), c.dim) << c.name;
    EXPECT_EQ(e.NumFramesReady(), c.frames) << c.name;
    EXPECT_EQ(AllFrames(&e).size(), static_cast<size_t>(c.dim) * c.frames) << c.name;
  }
}

TEST(FeatureExtractorTest, RawFramesAreTheSamples) {
  FeatureExtractorConfig config = Fbank();
  config.use_raw_frames = true;
  FeatureExtractor e(config);
  const std::vector<float> x = Sine(16000, 440, 0.1f);
  e.AcceptWaveform(16000, x.data(), static_cast<int32_t>(x.size()));
  // Frame 2 starts at sample 2 × 160 = 320 and holds the next 400 samples, up to 720.
  const std::vector<float> frame = e.GetFrames(2, 1);
  EXPECT_THAT(frame, ElementsAreArray(x.begin() + 320, x.begin() + 720));
}

TEST(FeatureExtractorTest, SamplesAreScaledUnlessNormalized) {
  const std::vector<float> x = Sine(16000, 440, 0.2f);
  std::vector<float> scaled = x;
  for (float &v : scaled) v *= 32768;
  FeatureExtractorConfig config = Fbank();
  // With normalize_samples false the extractor multiplies by 32768 itself. Unscaled input here
  // must therefore match pre-scaled input to a default extractor.
  config.normalize_samples = false;
  FeatureExtractor a(config);
  a.AcceptWaveform(16000, x.data(), static_cast<int32_t>(x.size()));
  FeatureExtractor b(Fbank());
  b.AcceptWaveform(16000, scaled.data(), static_cast<int32_t>(scaled.size()));
  EXPECT_EQ(AllFrames(&a), AllFrames(&b));
}

TEST(FeatureExtractorTest, WhisperStyleIgnoresRateAndScaling) {
  FeatureExtractorConfig config = Fbank();
  config.is_whisper = true;
  // Rate, scaling and frame length are set to values the whisper path must ignore. 16 kHz input
  // then needs no resampler, and 1 s still gives 100 frames.
  config.sampling_rate = 8000;
  config.normalize_samples = false;
  config.frame_length_ms = 50;
  FeatureExtractor e(config);
  const std::vector<float> x = Sine(16000, 440, 1);
  ::testing::internal::CaptureStderr();
  e.AcceptWaveform(16000, x.data(), static_cast<int32_t>(x.size()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "no resampler at 16 kHz";
  e.InputFinished();
  EXPECT_EQ(e.NumFramesReady(), 100);
}

TEST(FeatureExtractorTest, ForeignRateIsResampled) {
  FeatureExtractor e(Fbank());
  const std::vector<float> x = Sine(8000, 440, 0.5f);
  ::testing::internal::CaptureStderr();
  e.AcceptWaveform(8000, x.data(), static_cast<int32_t>(x.size()));
  // Two 0.5 s blocks at 8 kHz make 1 s, about 100 frames at 16 kHz; EXPECT_NEAR allows 2 frames
  // either way.
  e.AcceptWaveform(8000, x.data(), static_cast<int32_t>(x.size()));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("Creating a resampler:\n   in_sample_rate: 8000\n"
                             "   output_sample_rate: 16000\n"));
  // find and rfind agree only when "Creating" appears exactly once across both blocks.
  EXPECT_EQ(err.find("Creating"), err.rfind("Creating")) << "one resampler for every block";
  e.InputFinished();
  EXPECT_NEAR(e.NumFramesReady(), 100, 2) << "1 s of input at 16 kHz";
}

TEST(FeatureExtractorDeathTest, RateMustNotChangeOnceResampling) {
  const std::vector<float> x = Sine(8000, 440, 0.1f);
  // Even 16000, the target rate itself, is fatal once the first block came at 8000.
  for (const int32_t later : {44100, 16000}) {
    FeatureExtractor e(Fbank());
    e.AcceptWaveform(8000, x.data(), static_cast<int32_t>(x.size()));
    EXPECT_EXIT(
        e.AcceptWaveform(later, x.data(), 10), ::testing::ExitedWithCode(255),
        "You changed the input sampling rate!! Expected: 8000, given: " + std::to_string(later));
  }
}

TEST(FeatureExtractorTest, GetFramesDropsOlderFrames) {
  FeatureExtractorConfig config = Fbank();
  config.use_raw_frames = true;
  FeatureExtractor e(config);
  const std::vector<float> x = Sine(16000, 440, 0.5f);
  e.AcceptWaveform(16000, x.data(), static_cast<int32_t>(x.size()));
  // A zero-length request returns nothing but still records start 10. The fatal message for start
  // 5 reports that value as last_frame_index_.
  EXPECT_TRUE(e.GetFrames(10, 0).empty());
  EXPECT_EQ(e.GetFrames(10, 2), e.GetFrames(10, 2)) << "the same start twice is allowed";
  EXPECT_EXIT(e.GetFrames(5, 1), ::testing::ExitedWithCode(255),
              "last_frame_index_: 10, frame_index_: 5");
  const int32_t ready = e.NumFramesReady();
  // EXPECT_EXIT matches a regex, so the plus sign is escaped.
  EXPECT_EXIT(e.GetFrames(ready - 1, 2), ::testing::ExitedWithCode(255),
              std::to_string(ready - 1) + " \\+ 2 > " + std::to_string(ready));
}

TEST(FeatureExtractorTest, StftFramesMayBeReadAgain) {
  FeatureExtractorConfig config = Fbank();
  config.use_stft = 1;
  FeatureExtractor e(config);
  const std::vector<float> x = Sine(16000, 440, 0.5f);
  e.AcceptWaveform(16000, x.data(), static_cast<int32_t>(x.size()));
  // 0.5 s at a 10 ms shift gives 50 frames; 3 frames of 80 values give 240.
  EXPECT_EQ(e.NumFramesReady(), 50);
  EXPECT_EQ(e.GetFrames(10, 3).size(), 240u);
  // Unlike the raw-frame case, an earlier start here throws invalid_argument instead of ending the
  // process.
  EXPECT_THROW(e.GetFrames(5, 1), std::invalid_argument) << "samples before frame 10 are gone";
}

TEST(FeatureExtractorTest, InputAfterInputFinishedRaises) {
  FeatureExtractor e(Fbank());
  const std::vector<float> x = Sine(16000, 440, 0.1f);
  e.InputFinished();
  // Unlike FaFeatureExtractor, which logs and ignores late input, this extractor throws.
  EXPECT_THROW(e.AcceptWaveform(16000, x.data(), 10), std::runtime_error);
}

TEST(OnlineStreamTest, ForwardsToItsExtractorAndCountsProcessedFrames) {
  OnlineStream s(Fbank());
  const std::vector<float> x = Sine(16000, 440, 0.5f);
  s.AcceptWaveform(16000, x.data(), static_cast<int32_t>(x.size()));
  s.InputFinished();
  EXPECT_EQ(s.NumFramesReady(), 50);
  // ProcessedFrames starts at 0 and changes only through SetProcessedFrames.
  EXPECT_EQ(s.ProcessedFrames(), 0);
  EXPECT_EQ(s.GetFrames(0, 50).size(), 50u * 80);
  s.SetProcessedFrames(50);
  EXPECT_EQ(s.ProcessedFrames(), 50);
}

}  // namespace
}  // namespace trelvo
