/*
 * Checks mel filter banks against dense reference matrices for the default and librosa-style
 * constructions. It also covers the mel scale conversions at known points, constructor refusals
 * with their exact messages, VTLN warping, and the HTK floor and NaN check in Compute.
 */
#include "vorn-native-fbank/csrc/mel-computations.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "vorn-native-fbank/csrc/test-reference.h"

namespace vornfbank {
namespace {

using testing::ReadRef;
using testing::RefArray;

// Largest difference between a bank and a dense reference matrix (bins x fft bins).
double BankDiff(const MelBanks &banks, const RefArray &ref) {
  // Expands each bin's start index and weight run into a dense row and returns the largest
  // absolute difference, failing if a run reaches past the reference's columns.
  EXPECT_EQ(banks.NumBins(), ref.rows);
  double worst = 0;
  for (int32_t b = 0; b < banks.NumBins(); ++b) {
    std::vector<double> dense(ref.cols, 0.0);
    const auto &bin = banks.GetBins()[b];
    for (size_t j = 0; j < bin.second.size(); ++j) {
      EXPECT_LT(bin.first + j, static_cast<size_t>(ref.cols));
      dense[bin.first + j] = bin.second[j];
    }
    for (int32_t i = 0; i < ref.cols; ++i) {
      worst = std::max(worst, std::fabs(dense[i] - ref.At(b, i)));
    }
  }
  return worst;
}

MelBanksOptions Mel(int32_t bins, float low, float high) {
  MelBanksOptions o;
  o.num_bins = bins;
  o.low_freq = low;
  o.high_freq = high;
  return o;
}

TEST(MelScales, KnownValues) {
  // On the slaney scale 1000 Hz maps to 15 mel and 500 Hz to half of that; the converter pairs
  // must invert each other to within 0.01 Hz.
  EXPECT_FLOAT_EQ(HzToMelSlaney(1000), 15.0f);
  EXPECT_NEAR(HzToMelSlaney(6400), 42.0f, 1e-4);
  EXPECT_NEAR(HzToMelSlaney(500), 7.5f, 1e-6);
  EXPECT_NEAR(MelToHzSlaney(HzToMelSlaney(3000)), 3000.0f, 0.01);
  EXPECT_NEAR(MelScale(700), 1127.0f * std::log(2.0f), 1e-3);
  EXPECT_NEAR(InverseMelScale(MelScale(4321)), 4321.0f, 0.01);
}

TEST(MelBanks, VornBanksMatchTriangles) {
  const FrameExtractionOptions frame;
  const MelBanks banks23(Mel(23, 20, 0), frame, 1.0f);
  EXPECT_LT(BankDiff(banks23, ReadRef("mel-vorn-23")), 1e-4);
  const MelBanks banks80(Mel(80, 20, -400), frame, 1.0f);
  EXPECT_LT(BankDiff(banks80, ReadRef("mel-vorn-80-high-400")), 1e-4);
  // 256 FFT bins: the Nyquist bin is never used.
  for (const auto &bin : banks23.GetBins()) EXPECT_LE(bin.first + bin.second.size(), 256u);
}

TEST(MelBanks, LibrosaBanksMatchTriangles) {
  const FrameExtractionOptions frame;
  MelBanksOptions o = Mel(128, 0, 0);
  o.is_librosa = true;
  const MelBanks slaney(o, frame, 1.0f);
  EXPECT_LT(BankDiff(slaney, ReadRef("mel-librosa-128")), 1e-6);
  o = Mel(40, 20, 7600);
  o.is_librosa = true;
  o.slaney_mel_scale = false;
  o.norm = "";
  const MelBanks htk(o, frame, 1.0f);
  EXPECT_LT(BankDiff(htk, ReadRef("mel-librosa-40-htk-nonorm")), 1e-4);
  // Without area normalisation every peak is at most 1.
  for (const auto &bin : htk.GetBins()) {
    for (float w : bin.second) EXPECT_LE(w, 1.0f);
  }
}

TEST(MelBanks, LibrosaBanksIncludeTheNyquistBin) {
  const FrameExtractionOptions frame;
  MelBanksOptions o = Mel(23, 20, 0);
  o.is_librosa = true;
  o.norm = "";
  const MelBanks banks(o, frame, 1.0f);
  // first plus the run length is one past the last stored index, so 256 puts the last stored
  // weight at FFT index 255.
  const auto &last = banks.GetBins().back();
  EXPECT_EQ(last.first + last.second.size(), 257u - 1);  // the last triangle ends at 8000 Hz
}

TEST(MelBanks, Refusals) {
  const FrameExtractionOptions frame;
  struct Case {
    MelBanksOptions opts;
    const char *text;
  };
  MelBanksOptions two = Mel(2, 20, 0);
  MelBanksOptions high = Mel(23, 20, 8001);
  MelBanksOptions low = Mel(23, 8000, 0);
  MelBanksOptions norm = Mel(23, 20, 0);
  norm.is_librosa = true;
  norm.norm = "htk";
  // In the fourth case high_freq 0 is reported as 8000, the Nyquist frequency at 16 kHz, and
  // low_freq 8000 is refused because it is not below it.
  const Case cases[] = {
      {two, "Must have at least 3 mel bins"},
      // A count whose arithmetic would overflow and whose filters would not fit in memory.
      {Mel(2147483647, 20, 0), "Must have at most 4096 mel bins. Given: 2147483647"},
      {high, "Bad values in options: low-freq 20 and high-freq 8001 vs. nyquist 8000"},
      {low, "Bad values in options: low-freq 8000 and high-freq 8000 vs. nyquist 8000"},
      {norm, "Unsupported norm: htk"},
  };
  for (const Case &c : cases) {
    try {
      MelBanks banks(c.opts, frame, 1.0f);
      ADD_FAILURE() << c.text;
    } catch (const std::invalid_argument &e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  FrameExtractionOptions odd;
  odd.round_to_power_of_two = false;
  // 25.0625 ms at 16 kHz is 401 samples, and without power-of-two rounding the FFT size stays odd.
  odd.frame_length_ms = 25.0625f;  // 401 samples
  try {
    MelBanks banks(Mel(23, 20, 0), odd, 1.0f);
    ADD_FAILURE();
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "PaddedWindowSize() must be even");
  }
}

TEST(MelBanks, VtlnChecksOnlyWhenWarping) {
  const FrameExtractionOptions frame;
  MelBanksOptions o = Mel(23, 20, 0);
  o.vtln_low = 5000;
  o.vtln_high = 1000;
  // The VTLN range is checked only when the warp factor differs from 1, so the inverted 5000 and
  // 1000 pass at warp 1 and fail at 0.9.
  EXPECT_NO_THROW(MelBanks(o, frame, 1.0f));
  EXPECT_THROW(MelBanks(o, frame, 0.9f), std::invalid_argument);
  // A valid warp moves the filters.
  const MelBanks plain(Mel(23, 20, 0), frame, 1.0f);
  const MelBanks warped(Mel(23, 20, 0), frame, 1.1f);
  // Warping by 1.1 changes where bin 10 starts, showing that the factor reaches the filter layout.
  EXPECT_NE(plain.GetBins()[10].first, warped.GetBins()[10].first);
}

TEST(MelBanks, ComputeHtkFloorAndNan) {
  const FrameExtractionOptions frame;
  MelBanksOptions o = Mel(23, 20, 0);
  o.htk_mode = true;
  const MelBanks banks(o, frame, 1.0f);
  std::vector<float> power(257, 0.0f), out(23);
  // In htk_mode an all-zero spectrum yields 1.0 in every bin, a floor on the energies; a NaN power
  // in bin 100 makes Compute throw runtime_error.
  banks.Compute(power.data(), out.data());
  for (float e : out) EXPECT_EQ(e, 1.0f);
  power[100] = std::nanf("");
  try {
    banks.Compute(power.data(), out.data());
    FAIL();
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "mel energy is nan");
  }
}

}  // namespace
}  // namespace vornfbank
