/*
 * Tests the frame-extraction helpers against worked numbers and stored reference windows. It
 * covers size rounding, frame counts and positions in both edge modes, window shapes and name
 * checks, reflection at both buffer ends, argument refusals, and the order and random draws of
 * frame conditioning. Dithered cases reseed the shared 15-bit generator so that their draws
 * repeat.
 */
#include "vorn-native-fbank/csrc/feature-window.h"

#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "vorn-native-fbank/csrc/rand.h"
#include "vorn-native-fbank/csrc/test-reference.h"

namespace vornfbank {
namespace {

using testing::MaxAbsDiff;
using testing::ReadRef;

// The default dither ties sample values to the random generator; zeroing it keeps expected values
// exact.
FrameExtractionOptions NoDither() {
  FrameExtractionOptions o;
  o.dither = 0;
  return o;
}

TEST(RandInt15, FirstValuesOfSeedOneAndRange) {
  SeedRand15(1);
  // The first ten draws after seeding with 1; Dither consumes this same sequence.
  const int32_t expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
  for (int32_t e : expected) EXPECT_EQ(RandInt15(), e);
  for (int i = 0; i < 100000; ++i) {
    const int32_t r = RandInt15();
    ASSERT_GE(r, 0);
    ASSERT_LE(r, kRandMax15);
  }
}

TEST(FrameExtractionOptions, SizesComputedInFloat) {
  struct Case {
    float samp_freq, shift_ms, length_ms;
    bool pow2;
    int32_t shift, size, padded;
  } cases[] = {
      {16000, 10, 25, true, 160, 400, 512},     {16000, 10, 16, true, 160, 256, 256},
      {16000, 10, 25, false, 160, 400, 400},    {8000, 10, 25, true, 80, 200, 256},
      {16000, 10, 31.25f, true, 160, 500, 512}, {22050, 10, 25, true, 220, 551, 1024},
      {44100, 10, 25, true, 441, 1102, 2048},   {48000, 10, 25, false, 480, 1200, 1200},
  };
  // For example, 22050 Hz and 25 ms give 22.05f * 25, about 551.25, truncated to 551 and padded to
  // 1024, while 31.25 ms at 16 kHz gives exactly 500 and 512.
  for (const Case &c : cases) {
    FrameExtractionOptions o;
    o.samp_freq = c.samp_freq;
    o.frame_shift_ms = c.shift_ms;
    o.frame_length_ms = c.length_ms;
    o.round_to_power_of_two = c.pow2;
    EXPECT_EQ(o.WindowShift(), c.shift) << c.samp_freq;
    EXPECT_EQ(o.WindowSize(), c.size) << c.samp_freq;
    EXPECT_EQ(o.PaddedWindowSize(), c.padded) << c.samp_freq;
  }
  // 0.01 ms at 16 kHz is 0.16 samples, truncated to 0, so the power-of-two rounding receives 0 and
  // throws.
  FrameExtractionOptions tiny;
  tiny.frame_length_ms = 0.01f;
  EXPECT_THROW(tiny.PaddedWindowSize(), std::invalid_argument);
}

TEST(NumFrames, BothEdgeModes) {
  struct Case {
    bool snip;
    int64_t samples;
    bool flush;
    int32_t frames;
  } cases[] = {
      {true, 0, true, 0},      {true, 399, true, 0},      {true, 400, true, 1},
      {true, 559, true, 1},    {true, 560, true, 2},      {true, 16000, false, 98},
      {true, 16000, true, 98}, {false, 16000, false, 99}, {false, 16000, true, 100},
      {false, 399, false, 1},  {false, 399, true, 2},     {false, 0, true, 0},
      {false, 79, true, 0},    {false, 80, true, 1},      {false, 279, false, 0},
      {false, 280, false, 1},
  };
  // Worked cases: with snip_edges, 16000 samples give 1 + (16000 - 400) / 160 = 98; centred and
  // flushed they give (16000 + 80) / 160 = 100; centred without flush, frame 99 would end at
  // 16120, past 16000, so 99 remain.
  for (const Case &c : cases) {
    FrameExtractionOptions o;
    o.snip_edges = c.snip;
    EXPECT_EQ(NumFrames(c.samples, o, c.flush), c.frames)
        << "snip " << c.snip << " samples " << c.samples << " flush " << c.flush;
  }
}

TEST(FirstSampleOfFrame, CentredFramesStartBeforeTheSignal) {
  FrameExtractionOptions o;
  // Centred frames start at f * 160 + 80 - 200, so frame 0 starts at -120 and frame 99 at 15720.
  EXPECT_EQ(FirstSampleOfFrame(3, o), 480);
  o.snip_edges = false;
  EXPECT_EQ(FirstSampleOfFrame(0, o), -120);
  EXPECT_EQ(FirstSampleOfFrame(99, o), 15720);
}

TEST(GetWindow, MatchesFormulas) {
  for (const char *name :
       {"hanning", "hann", "sine", "hamming", "povey", "rectangular", "blackman"}) {
    for (int32_t n : {400, 25}) {
      // Each result is compared with a stored reference of the same name and length; the 0.42
      // coefficient only affects "blackman".
      const std::vector<float> w = GetWindow(name, n, 0.42f);
      EXPECT_LT(MaxAbsDiff(w, ReadRef(std::string("window-") + name + "-" + std::to_string(n))),
                1e-6)
          << name << " " << n;
    }
  }
}

TEST(GetWindow, HannIsPeriodicHanningIsSymmetric) {
  const std::vector<float> hann = GetWindow("hann", 400, 0.42f);
  const std::vector<float> hanning = GetWindow("hanning", 400, 0.42f);
  // "hann" divides by N, so index 200 of 400 sits at half a period (cosine -1, weight 1) and the
  // last weight is not zero; "hanning" divides by N - 1, so both ends are zero.
  EXPECT_FLOAT_EQ(hann[200], 1.0f);
  EXPECT_GT(hann[399], 0.0f);
  EXPECT_FLOAT_EQ(hanning[0], 0.0f);
  EXPECT_NEAR(hanning[399], 0.0f, 1e-7);
}

TEST(GetWindow, RefusesUnknownNameAndEmptyLength) {
  // "Hann" fails because names match exactly; the length check runs before any name is examined,
  // so length 0 fails with its own message even for a valid name.
  try {
    GetWindow("Hann", 400, 0.42f);
    FAIL();
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "invalid window type: Hann");
  }
  try {
    GetWindow("povey", 0, 0.42f);
    FAIL();
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "frame_length must be > 0");
  }
}

// Frame of default options (no dither) over a ramp, copied and processed as expected.
TEST(ExtractWindow, ReflectsAtTheStartWithoutSnipEdges) {
  FrameExtractionOptions o = NoDither();
  o.snip_edges = false;
  o.remove_dc_offset = false;
  o.preemph_coeff = 0;
  o.window_type = "rectangular";
  std::vector<float> wave(1000);
  std::iota(wave.begin(), wave.end(), 0.0f);
  const std::vector<float> window = GetWindow(o.window_type, o.WindowSize(), 0.42f);
  std::vector<float> frame;
  // The frame starts at sample -120, so its first 120 entries come from reflection; the
  // rectangular window with no DC or pre-emphasis step leaves every copied value as it was.
  ExtractWindow(0, wave, 0, o, window, &frame);
  ASSERT_EQ(frame.size(), 512u);
  EXPECT_EQ(frame[0], 119.0f);  // sample -120 reads x[119]
  EXPECT_EQ(frame[119], 0.0f);  // sample -1 reads x[0]
  EXPECT_EQ(frame[120], 0.0f);  // sample 0
  EXPECT_EQ(frame[399], 279.0f);
  EXPECT_EQ(frame[400], 0.0f);  // zero tail
  EXPECT_EQ(frame[511], 0.0f);
}

TEST(ExtractWindow, ReflectsAtTheEndOfTheBuffer) {
  FrameExtractionOptions o = NoDither();
  o.snip_edges = false;
  o.remove_dc_offset = false;
  o.preemph_coeff = 0;
  o.window_type = "rectangular";
  std::vector<float> wave(16000);
  std::iota(wave.begin(), wave.end(), 0.0f);
  const std::vector<float> window = GetWindow(o.window_type, o.WindowSize(), 0.42f);
  std::vector<float> frame;
  // Frame 99 starts at 15720 and would end at 16120; buffer kept from 15000.
  const std::vector<float> tail(wave.begin() + 15000, wave.end());
  // Relative to the buffer the frame starts at index 720 and runs past its 1000 samples, so
  // indices 1000 and 1001 fold back to 999 and 998.
  ExtractWindow(15000, tail, 99, o, window, &frame);
  EXPECT_EQ(frame[0], 15720.0f);
  EXPECT_EQ(frame[279], 15999.0f);
  EXPECT_EQ(frame[280], 15999.0f);  // index "size" reads the last sample
  EXPECT_EQ(frame[281], 15998.0f);
}

TEST(ExtractWindow, Refusals) {
  FrameExtractionOptions o = NoDither();
  const std::vector<float> window = GetWindow("povey", 400, 0.42f);
  std::vector<float> frame;
  const std::vector<float> wave(1000, 0.5f);
  struct Case {
    int64_t offset;
    bool empty;
    int32_t f;
    bool snip;
    const char *text;
  } cases[] = {
      {-1, false, 0, true, "sample_offset must be >= 0 and wave must not be empty"},
      {0, true, 0, true, "sample_offset must be >= 0 and wave must not be empty"},
      {0, false, 4, true, "frame does not fit inside the waveform"},
      {160, false, 0, true, "frame does not fit inside the waveform"},
      {160, false, 1, false, "bad sample_offset for this frame"},
  };
  // Cases: a negative offset; an empty wave; frame 4 with snip_edges ends at 1040 > 1000; frame 0
  // starts at 0, before offset 160; centred frame 1 starts at 40, before a nonzero offset.
  for (const Case &c : cases) {
    o.snip_edges = c.snip;
    try {
      ExtractWindow(c.offset, c.empty ? std::vector<float>() : wave, c.f, o, window, &frame);
      ADD_FAILURE() << c.text;
    } catch (const std::invalid_argument &e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

TEST(ProcessWindow, EnergyOfSilenceAndPreemphasisRange) {
  FrameExtractionOptions o = NoDither();
  const std::vector<float> window = GetWindow("povey", 400, 0.42f);
  std::vector<float> frame(512, 0.0f);
  float energy = 0;
  // A silent frame gives a finite log energy, not the log of zero.
  ProcessWindow(o, window, frame.data(), &energy);
  EXPECT_NEAR(energy, -15.942385f, 1e-5);

  // Coefficient 0 skips pre-emphasis entirely, so only nonzero values reach the range check; NaN
  // fails it because every comparison with NaN is false.
  for (float c : {1.0f, 0.0f}) {
    o.preemph_coeff = c;
    EXPECT_NO_THROW(ProcessWindow(o, window, frame.data(), nullptr)) << c;
  }
  for (float c : {1.5f, -0.1f, std::nanf("")}) {
    o.preemph_coeff = c;
    try {
      ProcessWindow(o, window, frame.data(), nullptr);
      ADD_FAILURE() << c;
    } catch (const std::invalid_argument &e) {
      EXPECT_STREQ(e.what(), "preemph_coeff must be in [0, 1]");
    }
  }
}

TEST(ProcessWindow, EnergyIsTakenBeforePreemphasisAndWindow) {
  FrameExtractionOptions o = NoDither();
  o.remove_dc_offset = false;
  const std::vector<float> window = GetWindow("povey", 400, 0.42f);
  std::vector<float> frame(512, 0.0f);
  // With DC removal off, the energy must equal the log of the raw sum of squares, even though
  // default pre-emphasis and the povey window still follow.
  for (int i = 0; i < 400; ++i) frame[i] = 0.01f * (i % 7);
  double sum = 0;
  for (int i = 0; i < 400; ++i) sum += double(frame[i]) * frame[i];
  float energy = 0;
  ProcessWindow(o, window, frame.data(), &energy);
  EXPECT_NEAR(energy, std::log(sum), 1e-5);
}

TEST(ProcessWindow, DitherDrawsTwoNumbersPerSamplePlusOne) {
  FrameExtractionOptions o;
  o.dither = 1.0f;
  const int32_t n = o.WindowSize();
  const std::vector<float> window = GetWindow("povey", n, 0.42f);
  std::vector<float> frame(512, 0.0f);
  // Dither draws one discarded value per frame plus two per sample, 801 draws for n = 400, which
  // the loop below replays.
  SeedRand15(1);
  ProcessWindow(o, window, frame.data(), nullptr);
  // The next value drawn is value number 2n + 2 of the sequence.
  const int32_t after = RandInt15();
  SeedRand15(1);
  for (int i = 0; i < 2 * n + 1; ++i) RandInt15();
  EXPECT_EQ(after, RandInt15());
  for (int i = 0; i < n; ++i) ASSERT_TRUE(std::isfinite(frame[i]));
  // Dither 0 draws nothing.
  o.dither = 0;
  SeedRand15(1);
  ProcessWindow(o, window, frame.data(), nullptr);
  EXPECT_EQ(RandInt15(), 41);
}

TEST(ProcessWindow, DitherFollowsTheGaussianFormula) {
  FrameExtractionOptions o = NoDither();
  o.dither = 0.5f;
  o.remove_dc_offset = false;
  o.preemph_coeff = 0;
  // With a window of ones, no pre-emphasis and no DC removal, frame[0] of a zero frame holds only
  // the first sample's dither term.
  const std::vector<float> window(o.WindowSize(), 1.0f);
  std::vector<float> frame(512, 0.0f);
  SeedRand15(1);
  ProcessWindow(o, window, frame.data(), nullptr);
  // First sample: values 2 and 3 of the sequence from seed 1 (18467, 6334).
  const float u1 = static_cast<float>((18467 + 1.0) / 32769.0);
  const float u2 = static_cast<float>((6334 + 1.0) / 32769.0);
  const float g =
      std::cos(static_cast<float>(u2 * 6.283185307179586)) * std::sqrt(-2.0f * std::log(u1));
  EXPECT_FLOAT_EQ(frame[0], 0.5f * g);
  SeedRand15(1);
}

}  // namespace
}  // namespace vornfbank
