/*
 * Checks the pitch pipeline end to end on synthetic pulse trains. It tests that the chosen pitch
 * tracks the pulse rate with and without edge snipping, and that chunked feeding finds the same
 * pitch. It tests that the delta noise follows a fixed generator sequence. It also tests that
 * short input, bad option combinations and bad calls give empty output or the expected exceptions.
 */
#include "vorn-native-fbank/csrc/pitch.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "gtest/gtest.h"

namespace vornfbank {
namespace {

constexpr double kPi = 3.141592653589793;

// A pulse train at `f0` Hz, 16 kHz, scaled to the 16-bit range as the front end does.
std::vector<float> PulseTrain(double f0, double seconds) {
  // 1.5 s gives 24000 samples. Each pulse lands at the truncated index of a multiple of 16000 /
  // f0: at 150 Hz that is every 106.67 samples, so indices 0, 106, 213 and so on.
  std::vector<float> x(static_cast<size_t>(16000 * seconds), 0.0f);
  for (double t = 0; t < x.size(); t += 16000 / f0) x[static_cast<size_t>(t)] = 20000.0f;
  return x;
}

PitchExtractionOptions Opts(bool snip_edges) {
  PitchExtractionOptions o;
  o.snip_edges = snip_edges;
  return o;
}

ProcessPitchOptions WithRawLogPitch() {
  ProcessPitchOptions p;
  p.add_raw_log_pitch = true;
  return p;
}

TEST(Pitch, FindsThePeriodOfAPulseTrain) {
  for (double f0 : {110.0, 150.0, 230.0}) {
    for (bool snip : {true, false}) {
      const std::vector<float> x = PulseTrain(f0, 1.5);
      const FloatMatrix m = ComputeAndProcessVornPitch(Opts(snip), WithRawLogPitch(), x.data(),
                                                       static_cast<int32_t>(x.size()));
      ASSERT_EQ(m.cols(), 4);
      // 24000 samples give 1 + (24000 - 400) / 160 = 148 rows with snipping (integer division) and
      // 24000 / 160 = 150 rows without, the counts for a 400-sample window moving by 160. The four
      // columns are the three features on by default plus the raw log pitch, in the order GetFrame
      // writes them.
      ASSERT_EQ(m.rows(), snip ? 1 + (24000 - 400) / 160 : 150) << snip;
      int32_t close = 0;
      for (Eigen::Index f = 0; f < m.rows(); ++f) {
        // Column 3 is the raw log pitch, so exp gives Hz; a frame counts when it is within 2% of
        // f0.
        if (std::fabs(std::exp(m(f, 3)) - f0) < 0.02 * f0) ++close;
        // Strongly voiced away from the zero-padded edges: the POV feature is below -0.5
        // (NCCF above 0.9).
        if (f >= 2 && f + 2 < m.rows()) {
          EXPECT_LT(m(f, 0), -0.5f) << f0 << " frame " << f;
        }
      }
      EXPECT_GT(close, 0.95 * m.rows()) << f0 << " snip " << snip;
      // Normalised log pitch of a steady pitch is near zero, and so is its delta.
      EXPECT_LT(m.col(1).cwiseAbs().maxCoeff(), 0.1f) << f0;
      EXPECT_LT(m.col(2).cwiseAbs().maxCoeff(), 0.5f) << f0;
    }
  }
}

// With a steady pitch, frame 0's delta before noise is zero. The output is therefore the first
// Gaussian noise value times the scale factors this test assumes.
TEST(Pitch, DeltaNoiseStartsFromTheMinimalStandardGenerator) {
  const std::vector<float> x = PulseTrain(200.0, 1.0);
  const FloatMatrix m = ComputeAndProcessVornPitch(Opts(true), ProcessPitchOptions{}, x.data(),
                                                   static_cast<int32_t>(x.size()));
  // The pitch is steady at the start, so the first delta is the noise alone.
  const float u1 = static_cast<float>((16807 + 1.0) / 2147483649.0);
  // With u1, these use the states 16807 and 282475249, the first two values of the
  // multiply-by-16807 sequence started at 1. The division by 2147483649 maps each to (0, 1) as the
  // extractor does.
  const float u2 = static_cast<float>((282475249 + 1.0) / 2147483649.0);
  // Box–Muller turns the two uniforms into one standard normal value.
  const float gauss = std::sqrt(-2.0f * std::log(u1)) * std::cos(static_cast<float>(u2 * 2 * kPi));
  EXPECT_NEAR(m(0, 2), gauss * 0.005f * 10, 1e-5);
}

TEST(Pitch, ShortSignalsAndRefusals) {
  const std::vector<float> x(300, 100.0f);
  // 300 samples are fewer than one analysis window needs, so no frame is produced. With 0 samples
  // the feeding loop still runs once and finishes the input.
  EXPECT_EQ(ComputeAndProcessVornPitch(Opts(true), ProcessPitchOptions{}, x.data(), 300).rows(), 0);
  EXPECT_EQ(ComputeAndProcessVornPitch(Opts(true), ProcessPitchOptions{}, x.data(), 0).rows(), 0);

  PitchExtractionOptions simulate = Opts(true);
  simulate.simulate_first_pass_online = true;
  try {
    ComputeAndProcessVornPitch(simulate, ProcessPitchOptions{}, x.data(), 300);
    FAIL();
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(),
                 "ComputeAndProcessVornPitch: --simulate-first-pass-online does not make sense "
                 "unless --frames-per-chunk is set");
  }
  // A chunk size makes the option pair valid; the signal is still too short for any frame.
  simulate.frames_per_chunk = 10;
  EXPECT_EQ(ComputeAndProcessVornPitch(simulate, ProcessPitchOptions{}, x.data(), 300).rows(), 0);

  ProcessPitchOptions none;
  none.add_pov_feature = none.add_normalized_log_pitch = none.add_delta_pitch = false;
  try {
    ComputeAndProcessVornPitch(Opts(true), none, x.data(), 300);
    FAIL();
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(),
                 "ProcessPitchOptions: at least one of the add_* features must be chosen");
  }

  OnlinePitchFeatureImpl extractor(Opts(true));
  // 8000 differs from the rate the options hold, so the call is refused before any sample is used.
  EXPECT_THROW(extractor.AcceptWaveform(8000, x.data(), 300), std::invalid_argument);
  OnlineProcessPitch post(ProcessPitchOptions{}, &extractor);
  std::vector<float> feat(3);
  try {
    // No frame is ready, so index 0 is out of range.
    post.GetFrame(0, &feat);
    FAIL();
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "OnlineProcessPitch: bad frame index");
  }
}

// Feeding seven frames' worth of samples at a time must give the same rows and nearly the same raw
// log pitch as one call. With simulation on, frames read mid-stream still come to the same count.
TEST(Pitch, ChunkedInputFindsTheSamePitch) {
  const std::vector<float> x = PulseTrain(150.0, 1.5);
  PitchExtractionOptions chunked = Opts(true);
  chunked.frames_per_chunk = 7;
  const FloatMatrix a = ComputeAndProcessVornPitch(Opts(true), WithRawLogPitch(), x.data(),
                                                   static_cast<int32_t>(x.size()));
  const FloatMatrix b = ComputeAndProcessVornPitch(chunked, WithRawLogPitch(), x.data(),
                                                   static_cast<int32_t>(x.size()));
  ASSERT_EQ(a.rows(), b.rows());
  EXPECT_LT((a.col(3) - b.col(3)).cwiseAbs().maxCoeff(), 0.01f);
  chunked.simulate_first_pass_online = true;
  const FloatMatrix c = ComputeAndProcessVornPitch(chunked, WithRawLogPitch(), x.data(),
                                                   static_cast<int32_t>(x.size()));
  EXPECT_EQ(c.rows(), a.rows());
}

TEST(Pitch, LagGridAndVoicingProbability) {
  OnlinePitchFeatureImpl extractor(Opts(true));
  const std::vector<float> &lags = extractor.Lags();
  // The grid starts at 1 / max_f0 and grows by a factor of 1 + delta_pitch. The last lag is the
  // largest grid point not past 1 / min_f0, so one more step of at most 0.5% would pass it.
  EXPECT_FLOAT_EQ(lags.front(), 0.0025f);
  EXPECT_LE(lags.back(), 0.02f);
  EXPECT_GT(lags.back() * 1.005f, 0.02f);
  struct Case {
    float nccf, pov;
  } cases[] = {
      {0, 0.00074826f}, {0.5f, 0.063787f}, {-0.5f, 0.063787f}, {1, 0.99989897f}, {-1, 0.99989897f}};
  // The POV depends only on |nccf|, so opposite signs give the same value.
  for (const Case &c : cases) EXPECT_NEAR(NccfToPov(c.nccf), c.pov, 1e-6) << c.nccf;
}

}  // namespace
}  // namespace vornfbank
