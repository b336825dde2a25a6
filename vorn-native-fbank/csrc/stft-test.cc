/*
 * Tests Stft padding, framing and normalisation on small hand-checked signals, then
 * StftFeatureComputer's log-mel output against a reference array, its argument and range checks,
 * the dropping of samples before a requested start, and its constructor refusals.
 */
#include "vorn-native-fbank/csrc/stft.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include "gtest/gtest.h"
#include "vorn-native-fbank/csrc/test-reference.h"

namespace vornfbank {
namespace {

using testing::MaxAbsDiff;
using testing::ReadRef;

// fft_size 4 gives p = 2 pad values on each side, so a padded signal has n + 4 values.
StftOptions PadOptions(const char *mode) {
  StftOptions o;
  o.fft_size = 4;
  o.hop_size = 1;
  o.pad_mode = mode;
  return o;
}

TEST(Stft, PadModes) {
  const float x3[] = {1, 2, 3};
  EXPECT_EQ(Stft(PadOptions("replicate")).Pad(x3, 3), std::vector<float>({1, 1, 1, 2, 3, 3, 3}));
  const float x4[] = {1, 2, 3, 4};
  // Reflect omits the edge sample: on the left out[i] = x[2 - i] gives 3, 2, and on the right
  // out[6 + i] = x[2 - i] gives 3, 2.
  EXPECT_EQ(Stft(PadOptions("reflect")).Pad(x4, 4), std::vector<float>({3, 2, 1, 2, 3, 4, 3, 2}));
  EXPECT_EQ(Stft(PadOptions("constant")).Pad(x3, 3), std::vector<float>({0, 0, 1, 2, 3, 0, 0}));
  // An unknown mode only logs an error and leaves the zero padding.
  EXPECT_EQ(Stft(PadOptions("mirror")).Pad(x3, 3), std::vector<float>({0, 0, 1, 2, 3, 0, 0}));
  // The reflection needs n > p = 2, so n = 2 throws.
  EXPECT_THROW(Stft(PadOptions("reflect")).Pad(x3, 2), std::invalid_argument);
}

TEST(Stft, SpectrumOfAConstantAndNormalisation) {
  StftOptions o;
  o.fft_size = 8;
  o.hop_size = 4;
  o.center = false;
  o.normalized = true;
  const std::vector<float> x(16, 1.0f);
  Stft stft(o);
  const StftOutput out = stft.Compute(x.data(), 16);
  // Without centring, (16 - 8) / 4 + 1 = 3 frames of 5 bins, and each DC bin is 8 / sqrt(8).
  ASSERT_EQ(out.num_frames, 3);
  ASSERT_EQ(out.real.size(), 15u);
  for (int32_t t = 0; t < 3; ++t) {
    EXPECT_NEAR(out.real[t * 5], 8 / std::sqrt(8.0), 1e-5);
    for (int32_t k = 1; k < 5; ++k) EXPECT_NEAR(out.real[t * 5 + k], 0, 1e-5);
    for (int32_t k = 0; k < 5; ++k) EXPECT_EQ(out.imag[t * 5 + k], 0.0f);
  }
  o.center = true;
  // Centring pads to 24 samples, so (24 - 8) / 4 + 1 = 5 frames.
  EXPECT_EQ(Stft(o).Compute(x.data(), 16).num_frames, 5);
  o.window_type = "hann";
  o.window_length = 8;
  // Index 10 is the DC bin of frame 2, which the Hann window moves away from 8 / sqrt(8).
  EXPECT_NE(Stft(o).Compute(x.data(), 16).real[10], 8 / std::sqrt(8.0f));
}

TEST(Stft, RefusesEmptyTransformsAndZeroHops) {
  StftOptions o;
  o.fft_size = 0;
  // The braces build a temporary; written as Stft(o); the statement would declare a variable named
  // o.
  EXPECT_THROW(Stft{o}, std::invalid_argument);
  o.fft_size = 8;
  o.hop_size = 0;
  EXPECT_THROW(Stft{o}, std::invalid_argument);
}

TEST(StftFeatureComputer, MatchesReferenceLogMel) {
  const std::vector<float> x = ReadRef("signal").Floats();
  StftFeatureComputer stft{StftFeatureOptions{}};
  EXPECT_EQ(stft.Hop(), 160);
  for (size_t i = 0; i < x.size(); i += 999) {
    // Chunks of 999 samples do not line up with the 160-sample hop, so frames span AcceptWaveform
    // calls.
    stft.AcceptWaveform(16000, x.data() + i,
                        static_cast<int32_t>(std::min<size_t>(999, x.size() - i)));
  }
  const int32_t n = stft.NumFramesReady();
  EXPECT_EQ(n, static_cast<int32_t>(x.size()) / 160);
  EXPECT_LT(MaxAbsDiff(stft.GetFrames(0, n), ReadRef("stft-80")), 2e-3);
}

TEST(StftFeatureComputer, RequestsAndRefusals) {
  StftFeatureComputer stft{StftFeatureOptions{}};
  EXPECT_TRUE(stft.GetFrames(0, 0).empty());
  const std::vector<float> x(1600, 0.1f);
  EXPECT_THROW(stft.AcceptWaveform(8000, x.data(), 1600), std::invalid_argument);
  EXPECT_THROW(stft.AcceptWaveform(16000, x.data(), -1), std::invalid_argument);
  EXPECT_THROW(stft.AcceptWaveform(16000, nullptr, 5), std::invalid_argument);
  stft.AcceptWaveform(16000, x.data(), 1600);
  EXPECT_EQ(stft.NumFramesReady(), 10);
  // Frames 4 to 6 need samples 640 to 1119 of 1600; the request also drops the samples before 640.
  EXPECT_EQ(stft.GetFrames(4, 3).size(), 3u * 80);
  try {
    // Start 320 now lies before the first retained sample, 640.
    stft.GetFrames(2, 1);
    FAIL();
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "requested frames are out of range");
  }
  // 8 * 160 + 3 * 160 = 1760 exceeds the 1600 samples received.
  EXPECT_THROW(stft.GetFrames(8, 3), std::invalid_argument);
  EXPECT_THROW(stft.GetFrames(-1, 3), std::invalid_argument);
  stft.InputFinished();
  try {
    stft.AcceptWaveform(16000, x.data(), 1);
    FAIL();
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "AcceptWaveform called after InputFinished() was called");
  }
}

TEST(StftFeatureComputer, PreemphasisCheckedOnFirstRequest) {
  StftFeatureOptions o;
  o.preemph_coeff = 1.5f;
  StftFeatureComputer stft(o);
  const std::vector<float> x(1600, 0.1f);
  stft.AcceptWaveform(16000, x.data(), 1600);
  try {
    // The constructor does not check the coefficient; this request fails only after dropping the
    // samples before 800.
    stft.GetFrames(5, 1);
    FAIL();
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "preemph_coeff must be in [0, 1]");
  }
  // The samples before the requested start are already dropped.
  EXPECT_THROW(stft.GetFrames(4, 1), std::invalid_argument);
}

TEST(StftFeatureComputer, RefusesDegenerateFrames) {
  struct Case {
    float length_ms, shift_ms;
    const char *text;
  } cases[] = {{0.01f, 10, "n must be > 0"},
               {0.0625f, 10, "window length must be > 1"},
               {25, 0.01f, "frame shift must be > 0"}};
  for (const Case &c : cases) {
    StftFeatureOptions o;
    o.frame_length_ms = c.length_ms;
    o.frame_shift_ms = c.shift_ms;
    try {
      StftFeatureComputer stft(o);
      ADD_FAILURE() << c.text;
    } catch (const std::invalid_argument &e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

}  // namespace
}  // namespace vornfbank
