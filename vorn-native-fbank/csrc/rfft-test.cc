/*
 * Checks Rfft, ComputePowerSpectrum and ComplexDft against hand-worked values and against
 * reference arrays read through ReadRef, and checks that reusing one object gives bitwise-equal
 * results.
 */
#include "vorn-native-fbank/csrc/rfft.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "vorn-native-fbank/csrc/test-reference.h"

namespace vornfbank {
namespace {

using testing::MaxAbsDiff;
using testing::ReadRef;

// RfftImpl tests parity before sign, so -3 reports "n should be even" while -2 and 0 pass the
// parity test and report "n should be positive".
TEST(Rfft, RefusesOddAndNonPositiveLengths) {
  struct Case {
    int32_t n;
    const char *text;
  } cases[] = {{401, "n should be even"},
               {-3, "n should be even"},
               {-2, "n should be positive"},
               {0, "n should be positive"}};
  for (const Case &c : cases) {
    try {
      Rfft rfft(c.n);
      ADD_FAILURE() << c.n;
    } catch (const std::invalid_argument &e) {
      EXPECT_STREQ(e.what(), c.text) << c.n;
    }
  }
  EXPECT_NO_THROW(Rfft(400));
}

TEST(Rfft, PackedSpectrumOfOnesAndOfNoise) {
  std::vector<float> ones(64, 1.0f);
  Rfft rfft(64);
  rfft.Compute(ones.data());
  // A length-64 run of ones gives X0 = 64 and zero in every other slot, including the packed Re
  // X32 in slot 1.
  EXPECT_FLOAT_EQ(ones[0], 64.0f);
  for (size_t i = 1; i < ones.size(); ++i) EXPECT_NEAR(ones[i], 0.0f, 1e-5) << i;

  std::vector<float> x = ReadRef("dft-input").Floats();
  x.resize(256);
  Rfft rfft256(256);
  rfft256.Compute(x.data());
  // The same object gives the same result on a second call.
  std::vector<float> y = ReadRef("dft-input").Floats();
  y.resize(256);
  rfft256.Compute(y.data());
  EXPECT_EQ(x, y);
  EXPECT_LT(MaxAbsDiff(x, ReadRef("rfft-256")), 1e-4);
}

TEST(ComputePowerSpectrum, UsesPackedLayout) {
  // X0 = 3, X2 = -1 (Nyquist), X1 = 1 + 2i.
  std::vector<float> packed = {3, -1, 1, 2};
  // With n = 4 and half = 2, slot 0 becomes 3*3 = 9 and slot 1 becomes 1*1 + 2*2 = 5; the Nyquist
  // value -1, saved before the loop, lands in slot 2 as 1.
  ComputePowerSpectrum(packed.data(), 4);
  EXPECT_FLOAT_EQ(packed[0], 9);
  EXPECT_FLOAT_EQ(packed[1], 5);
  EXPECT_FLOAT_EQ(packed[2], 1);
}

TEST(ComplexDft, MatchesNumpyForEvenOddAndUnitLengths) {
  const std::vector<float> x = ReadRef("dft-input").Floats();
  // The lengths cover the m == 1 case (1), an odd length summed directly (7), and lengths halved
  // down to odd bases 3 (12) and 25 (50, 400).
  for (int32_t n : {1, 7, 12, 50, 400}) {
    const std::vector<float> out = ComputeComplexDft(x.data(), n);
    EXPECT_LT(MaxAbsDiff(out, ReadRef("dft-" + std::to_string(n))), 2e-4) << n;
  }
}

TEST(ComplexDft, TabulatedTransformEqualsItselfAcrossCalls) {
  const std::vector<float> x = ReadRef("dft-input").Floats();
  ComplexDft dft(400);
  std::vector<float> a, b;
  dft.Compute(x.data(), &a);
  dft.Compute(x.data(), &b);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, ComputeComplexDft(x.data(), 400));
}

}  // namespace
}  // namespace vornfbank
