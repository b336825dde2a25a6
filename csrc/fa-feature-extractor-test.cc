/*
 * Tests the feature extractor on a synthetic voiced signal. It checks frame counts and widths with
 * and without pitch, zero column means under CMVN, and the pitch columns without CMVN. It also
 * checks resampling from 8 kHz, with its log lines, and that a second AcceptWaveform is ignored.
 */
#include "csrc/fa-feature-extractor.h"

#include <cmath>
#include <vector>

#include "gtest/gtest.h"

namespace trelvo {
namespace {

constexpr double kPi = 3.141592653589793;

// A vowel-like signal: a 140 Hz pulse train with some harmonics smoothed, and noise.
std::vector<float> Voice(int32_t rate, double seconds) {
  // The sample count is truncated toward zero; KeepsTheFramesBothTrackersHave asserts that it
  // still comes to 559.
  std::vector<float> x(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    double v = 0;
    for (int h = 1; h <= 12; ++h) v += std::sin(2 * kPi * 140 * h * t) / h;
    // The i*i argument gives a fast-varying, noise-like term at 1% of the voice amplitude.
    x[i] = static_cast<float>(0.1 * v + 0.001 * std::sin(12345.0 * i * i));
  }
  return x;
}

TEST(FaFeatureExtractor, MfccWithPitchHasSixteenColumnsAndZeroMeans) {
  FaFeatureExtractor extractor{FaFeatureExtractorConfig{}};
  const std::vector<float> x = Voice(16000, 1.0);
  extractor.AcceptWaveform(16000, x.data(), static_cast<int32_t>(x.size()));
  ASSERT_EQ(extractor.Dim(), 16);
  // The 16 columns are the 13 that MFCC alone gives, as in the resampling test, plus 3 from pitch,
  // so columns 13 and 14 are pitch columns.
  ASSERT_EQ(extractor.NumFrames(), 98);
  const std::vector<float> &f = extractor.Features();
  for (int32_t d = 0; d < 16; ++d) {
    double sum = 0;
    // Features are row-major, frame t starting at t * 16.
    for (int32_t t = 0; t < 98; ++t) sum += f[t * 16 + d];
    EXPECT_NEAR(sum / 98, 0.0, 1e-4) << d;
  }
}

TEST(FaFeatureExtractor, WithoutCmvnPitchColumnsDescribeTheVoice) {
  FaFeatureExtractorConfig config;
  config.apply_cmvn = false;
  FaFeatureExtractor extractor(config);
  const std::vector<float> x = Voice(16000, 1.0);
  extractor.AcceptWaveform(16000, x.data(), static_cast<int32_t>(x.size()));
  const std::vector<float> &f = extractor.Features();
  for (int32_t t = 2; t < 96; ++t) {
    EXPECT_LT(f[t * 16 + 13], -0.5f) << t;            // voiced
    EXPECT_LT(std::fabs(f[t * 16 + 14]), 0.1f) << t;  // steady pitch
  }
}

TEST(FaFeatureExtractor, KeepsTheFramesBothTrackersHave) {
  // 559 samples: one MFCC frame, two pitch frames.
  FaFeatureExtractor extractor{FaFeatureExtractorConfig{}};
  const std::vector<float> x = Voice(16000, 559.0 / 16000);
  ASSERT_EQ(x.size(), 559u);
  extractor.AcceptWaveform(16000, x.data(), 559);
  EXPECT_EQ(extractor.Dim(), 16);
  EXPECT_EQ(extractor.NumFrames(), 1);
}

TEST(FaFeatureExtractor, TooShortForAFrameGivesNoFeatures) {
  FaFeatureExtractor extractor{FaFeatureExtractorConfig{}};
  const std::vector<float> x = Voice(16000, 0.01);
  extractor.AcceptWaveform(16000, x.data(), static_cast<int32_t>(x.size()));
  // 0.01 s at 16 kHz is 160 samples.
  EXPECT_EQ(extractor.NumFrames(), 0);
  EXPECT_TRUE(extractor.Features().empty());
}

TEST(FaFeatureExtractor, ResamplesOtherRatesAndIgnoresASecondCall) {
  FaFeatureExtractorConfig config;
  config.use_pitch = false;
  FaFeatureExtractor extractor(config);
  const std::vector<float> x = Voice(8000, 1.0);
  ::testing::internal::CaptureStderr();
  extractor.AcceptWaveform(8000, x.data(), static_cast<int32_t>(x.size()));
  extractor.AcceptWaveform(8000, x.data(), static_cast<int32_t>(x.size()));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Creating a resampler:\n   in_sample_rate: 8000\n   output_sample_rate: "
                     "16000\n"),
            std::string::npos);
  EXPECT_NE(err.find("AcceptWaveform:"), std::string::npos);
  EXPECT_NE(err.find("input already finished; ignoring this AcceptWaveform() call"),
            std::string::npos);
  EXPECT_EQ(extractor.Dim(), 13);
  // 98 frames from one second at 8 kHz, the same count as from one second at 16 kHz; 13 columns,
  // the 16 less the 3 from pitch.
  EXPECT_EQ(extractor.NumFrames(), 98);
}

}  // namespace
}  // namespace trelvo
