/*
 * Tests the two windowed-sinc resamplers through their public calls. For LinearResample they check
 * output counts for whole signals, passband gain and alias suppression measured with sine tones,
 * that chunked streaming plus a final flush matches one whole-signal call, resampling from the
 * output vector's own storage, and argument and table-size rejection. ArbitraryResample is checked
 * for interpolation between sample times, edge behaviour and shape checks. The helpers Sine,
 * Amplitude and Rms build tones and measure them away from the signal edges, where the filter
 * reads the zero padding.
 */
#include "vorn-native-fbank/csrc/resample.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include "gtest/gtest.h"

namespace vornfbank {
namespace {

constexpr double kPi = 3.141592653589793;

std::vector<float> Sine(int32_t rate, double freq, int32_t n) {
  std::vector<float> x(n);
  for (int32_t i = 0; i < n; ++i) x[i] = static_cast<float>(std::sin(2 * kPi * freq * i / rate));
  return x;
}

// Amplitude of the component at `freq` in y (rate `rate`), away from the edges.
double Amplitude(const std::vector<float> &y, int32_t rate, double freq) {
  // The first and last tenth are skipped because there the filter window reaches past the signal
  // and the output is not a steady tone.
  const size_t begin = y.size() / 10, end = y.size() - y.size() / 10;
  double s = 0, c = 0;
  for (size_t i = begin; i < end; ++i) {
    s += y[i] * std::sin(2 * kPi * freq * i / rate);
    c += y[i] * std::cos(2 * kPi * freq * i / rate);
  }
  // For y = A·sin(ωi + φ), the sums s and c each average to A/2 times a cosine or sine of φ, so
  // 2·sqrt(s² + c²)/N recovers A.
  return 2 * std::sqrt(s * s + c * c) / (end - begin);
}

double Rms(const std::vector<float> &y) {
  const size_t begin = y.size() / 10, end = y.size() - y.size() / 10;
  double sum = 0;
  for (size_t i = begin; i < end; ++i) sum += double(y[i]) * y[i];
  return std::sqrt(sum / (end - begin));
}

LinearResample ProgramResampler(int32_t in, int32_t out) {
  // The cutoff sits just under half the lower rate, which the constructor requires to be at most
  // half of both rates. For 48000 -> 16000 it is 7920 Hz.
  return LinearResample(in, out, static_cast<float>(std::min(in, out) * 0.495), 6);
}

TEST(LinearResample, OutputCountsOfWholeSignals) {
  struct Case {
    int32_t in, out, n, expected;
  } cases[] = {
      {8000, 16000, 8000, 16000},   {48000, 16000, 48000, 16000},   {48000, 16000, 48001, 16001},
      {44100, 16000, 44100, 16000}, {192001, 16000, 192001, 16000}, {16000, 8000, 1, 1},
      {16000, 8000, 0, 0}};
  for (const Case &c : cases) {
    LinearResample r = ProgramResampler(c.in, c.out);
    const std::vector<float> x(c.n, 0.25f);
    std::vector<float> y;
    r.Resample(x.data(), c.n, &y);
    EXPECT_EQ(static_cast<int32_t>(y.size()), c.expected) << c.in << " -> " << c.out;
  }
}

TEST(LinearResample, KeepsThePassbandAndSuppressesAliases) {
  const int32_t rates[] = {8000, 16000, 22050, 44100, 48000};
  for (int32_t in : rates) {
    for (int32_t out : rates) {
      if (in == out) continue;
      const int32_t low = std::min(in, out);
      LinearResample r = ProgramResampler(in, out);
      std::vector<float> y;
      // All three tones lie below the cutoff of 0.495 times the lower rate, so they should pass
      // with gain close to 1.
      for (double fraction : {0.05, 0.2, 0.3}) {
        const double f = fraction * low;
        const std::vector<float> x = Sine(in, f, in / 2);
        r.Resample(x.data(), static_cast<int32_t>(x.size()), &y);
        EXPECT_NEAR(Amplitude(y, out, f), 1.0, 0.03) << in << " -> " << out << " at " << f;
      }
      if (out < in) {
        // A tone above the output's Nyquist frequency must not fold back.
        const double f = 0.8 * out;
        // 0.8·out is above the output's Nyquist frequency but must also fit below the input's. For
        // 48000 -> 16000, 12800 < 21600 and the case runs. For 22050 -> 16000, 12800 is not below
        // 9922.5 and it is skipped.
        if (f < 0.45 * in) {
          const std::vector<float> x = Sine(in, f, in / 2);
          r.Resample(x.data(), static_cast<int32_t>(x.size()), &y);
          EXPECT_LT(Rms(y), 0.02) << in << " -> " << out << " at " << f;
        }
      }
    }
  }
}

TEST(LinearResample, StreamingEqualsOneFlush) {
  const std::vector<float> x = Sine(44100, 1234.5, 20000);
  // A 5-sample chunk is far shorter than the filter, so most outputs draw on samples carried over
  // from earlier calls.
  for (int32_t chunk : {5, 100, 4410, 20000}) {
    LinearResample whole = ProgramResampler(44100, 16000);
    std::vector<float> expected;
    whole.Resample(x.data(), static_cast<int32_t>(x.size()), &expected);

    LinearResample pieces = ProgramResampler(44100, 16000);
    std::vector<float> all, y;
    for (size_t i = 0; i < x.size(); i += chunk) {
      const int32_t n = static_cast<int32_t>(std::min<size_t>(chunk, x.size() - i));
      pieces.Resample(x.data() + i, n, false, &y);
      all.insert(all.end(), y.begin(), y.end());
    }
    pieces.Resample(nullptr, 0, true, &y);
    all.insert(all.end(), y.begin(), y.end());
    ASSERT_EQ(all.size(), expected.size()) << chunk;
    for (size_t i = 0; i < all.size(); ++i) ASSERT_NEAR(all[i], expected[i], 1e-5) << chunk;
  }
}

TEST(LinearResample, WholeSignalFromTheOutputsOwnStorage) {
  std::vector<float> y = Sine(16000, 440, 16000);
  std::vector<float> expected;
  ProgramResampler(16000, 48000).Resample(y.data(), 16000, &expected);
  // Growing y from 16000 to 48000 elements may move its storage. The two-argument Resample must
  // therefore read a copy of the input.
  ProgramResampler(16000, 48000).Resample(y.data(), 16000, &y);
  EXPECT_EQ(y, expected);
}

TEST(LinearResample, ArgumentChecks) {
  // 2 · 8001 exceeds 16000. For 16000 -> 8000, a cutoff of 4000 is exactly allowed and 4001 is
  // not. A NaN cutoff fails the !(cutoff > 0) test.
  EXPECT_THROW(LinearResample(16000, 16000, 8001, 6), std::invalid_argument);
  EXPECT_NO_THROW(LinearResample(16000, 8000, 4000, 6));
  EXPECT_THROW(LinearResample(16000, 8000, 4001, 6), std::invalid_argument);
  EXPECT_THROW(LinearResample(0, 8000, 1000, 6), std::invalid_argument);
  EXPECT_THROW(LinearResample(16000, -1, 1000, 6), std::invalid_argument);
  EXPECT_THROW(LinearResample(16000, 8000, 0, 6), std::invalid_argument);
  EXPECT_THROW(LinearResample(16000, 8000, 1000, 0), std::invalid_argument);
  try {
    LinearResample(16000, 8000, std::nanf(""), 6);
    FAIL();
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "LinearResample: invalid arguments");
  }
}

TEST(LinearResample, RefusesRatesWhoseFilterTableWouldExhaustMemory) {
  try {
    // With these rates, the number of filters times the weights per filter exceeds the table
    // limit, so the constructor throws before allocating anything.
    LinearResample(1999999973, 1999999943, 9.0e8f, 6);
    FAIL();
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "LinearResample: the filter table for these rates is too large");
  }
}

TEST(ArbitraryResample, InterpolatesAndClipsAtTheEdges) {
  const int32_t n = 200;
  const float rate = 4000;
  std::vector<float> x(n);
  for (int32_t i = 0; i < n; ++i) x[i] = static_cast<float>(std::sin(2 * kPi * 100 * i / rate));
  // 0.0101 s and 0.02505 s fall between samples (40.4 and 100.2 at 4000 Hz). The first and last
  // points sit on the edge samples, where the filter window is cut off, so only finiteness is
  // checked there.
  std::vector<float> points = {0.0f, 0.0101f, 0.02f, 0.02505f, (n - 1) / rate};
  ArbitraryResample r(n, rate, rate / 2, points, 5);
  std::vector<float> y(points.size());
  r.Resample(x.data(), 1, n, y.data(), 1, static_cast<int32_t>(points.size()));
  // Inside the signal the band-limited interpolation is close to the sine.
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_NEAR(y[i], std::sin(2 * kPi * 100 * points[i]), 0.02) << points[i];
  }
  EXPECT_TRUE(std::isfinite(y[0]));
  EXPECT_TRUE(std::isfinite(y[4]));
  try {
    r.Resample(x.data(), 1, n - 1, y.data(), 1, 5);
    FAIL();
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "ArbitraryResample: input/output shape mismatch");
  }
  EXPECT_THROW(ArbitraryResample(0, rate, 1000, points, 5), std::invalid_argument);
  // A cutoff of 2001 Hz is above half the 4000 Hz rate.
  EXPECT_THROW(ArbitraryResample(n, rate, 2001, points, 5), std::invalid_argument);
}

}  // namespace
}  // namespace vornfbank
