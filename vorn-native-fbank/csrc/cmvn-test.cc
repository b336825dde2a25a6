/*
 * Checks CMVN and delta features against reference arrays read by name through ReadRef, and checks
 * the exact error text of each refused input. The helpers turn a reference array into a float
 * matrix, flatten a matrix in its storage order for MaxAbsDiff, and accumulate fresh 2 x (dim + 1)
 * statistics starting from zero.
 */
#include "vorn-native-fbank/csrc/cmvn.h"

#include <stdexcept>
#include <vector>

#include "gtest/gtest.h"
#include "vorn-native-fbank/csrc/deltas.h"
#include "vorn-native-fbank/csrc/test-reference.h"

namespace vornfbank {
namespace {

using testing::MaxAbsDiff;
using testing::ReadRef;
using testing::RefArray;

FloatMatrix ToMatrix(const RefArray &a) {
  FloatMatrix m(a.rows, a.cols);
  for (int32_t r = 0; r < a.rows; ++r) {
    for (int32_t c = 0; c < a.cols; ++c) m(r, c) = static_cast<float>(a.At(r, c));
  }
  return m;
}

std::vector<float> ToVector(const FloatMatrix &m) {
  return std::vector<float>(m.data(), m.data() + m.size());
}

DoubleMatrix Stats(const FloatMatrix &feats) {
  DoubleMatrix stats = DoubleMatrix::Zero(2, feats.cols() + 1);
  AccCmvnStats(feats, &stats);
  return stats;
}

TEST(Cmvn, MeanAndVarianceNormalisationMatchReference) {
  const FloatMatrix feats = ToMatrix(ReadRef("feats"));
  const DoubleMatrix stats = Stats(feats);
  // Column dim of row 0 counts frames, so it must equal the number of rows.
  EXPECT_EQ(stats(0, feats.cols()), feats.rows());

  FloatMatrix mean_only = feats;
  ApplyCmvnInPlace(stats, CmvnOptions{}, &mean_only);
  EXPECT_LT(MaxAbsDiff(ToVector(mean_only), ReadRef("cmvn-mean")), 1e-5);

  FloatMatrix mean_var = feats;
  // The options mean norm_vars on and reverse off.
  ApplyCmvnInPlace(stats, CmvnOptions{true, false}, &mean_var);
  EXPECT_LT(MaxAbsDiff(ToVector(mean_var), ReadRef("cmvn-mean-var")), 1e-5);

  // Reverse undoes forward.
  ApplyCmvnInPlace(stats, CmvnOptions{true, true}, &mean_var);
  // Reverse with the same stats multiplies by the standard deviation and adds the mean back, so
  // the result matches feats within 1e-5.
  EXPECT_LT((mean_var - feats).cwiseAbs().maxCoeff(), 1e-5);
}

TEST(Cmvn, SingleFrameConstantColumnAndBadStats) {
  FloatMatrix one(1, 3);
  one << 1, 2, 3;
  FloatMatrix m = one;
  // With one frame the mean is the frame itself, so subtracting it leaves every value exactly
  // zero.
  ApplyCmvnInPlace(Stats(one), CmvnOptions{}, &m);
  EXPECT_EQ(m.cwiseAbs().maxCoeff(), 0.0f);

  // Variance 0 is floored at 1e-20: the column is scaled by 1e10.
  FloatMatrix constant(4, 1);
  constant << 2, 2, 2, 2;
  FloatMatrix c(1, 1);
  c << 2.5f;
  // The stats come from four 2s, but the matrix normalised is a different frame holding 2.5, so
  // the result is (2.5 - 2) times 1e10.
  ApplyCmvnInPlace(Stats(constant), CmvnOptions{true, false}, &c);
  EXPECT_NEAR(c(0, 0), 0.5 * 1e10, 1e4);

  DoubleMatrix half = DoubleMatrix::Zero(2, 4);
  // A frame count of 0.5 is below 1, which is refused, and the count is printed with %f.
  half(0, 3) = 0.5;
  try {
    ApplyCmvnInPlace(half, CmvnOptions{}, &m);
    FAIL();
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "Insufficient stats for cmvn: count = 0.500000");
  }
  try {
    // Three rows are refused even though the columns fit, and the message names 2 rows as
    // expected.
    ApplyCmvnInPlace(DoubleMatrix::Zero(3, 4), CmvnOptions{}, &m);
    FAIL();
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "Dim mismatch: cmvn 3x4, expected 2x4");
  }
  // One row holds the sums and the count but no squares: this is enough for the mean only, and
  // refused when variance normalisation is asked for.
  DoubleMatrix means_only = Stats(one).topRows(1);
  EXPECT_THROW(ApplyCmvnInPlace(means_only, CmvnOptions{true, false}, &m), std::invalid_argument);
  EXPECT_NO_THROW(ApplyCmvnInPlace(means_only, CmvnOptions{}, &m));
  EXPECT_THROW(AccCmvnStats(one, nullptr), std::invalid_argument);
  DoubleMatrix wrong = DoubleMatrix::Zero(2, 3);
  // 2 x 3 does not fit three feature columns, which need 2 x 4.
  EXPECT_THROW(AccCmvnStats(one, &wrong), std::invalid_argument);
}

TEST(Deltas, ScalesOfWindowTwo) {
  const std::vector<std::vector<float>> s = DeltaScales(2, 2);
  // First order is j / (4 + 1 + 0 + 1 + 4) for j = -2 ... 2.
  const std::vector<float> first = {-0.2f, -0.1f, 0.0f, 0.1f, 0.2f};
  ASSERT_EQ(s[1].size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(s[1][i], first[i]);
  ASSERT_EQ(s[2].size(), 9u);
  // Second order is the first convolved with j again and divided by 10: the end is (-2)(-0.2)/10 =
  // 0.04, and the centre sums -0.4 - 0.1 + 0 - 0.1 - 0.4 = -1.0, giving -0.1.
  EXPECT_FLOAT_EQ(s[2][0], 4.0f / 100);
  EXPECT_FLOAT_EQ(s[2][4], -10.0f / 100);
}

TEST(Deltas, MatchReferenceAndVanishOnConstants) {
  const FloatMatrix feats = ToMatrix(ReadRef("feats"));
  struct Case {
    int32_t order, window;
    const char *ref;
  } cases[] = {{2, 2, "deltas-2-2"}, {1, 3, "deltas-1-3"}};
  for (const Case &c : cases) {
    FloatMatrix out;
    ComputeDeltas(DeltaFeaturesOptions{c.order, c.window}, feats, &out);
    EXPECT_LT(MaxAbsDiff(ToVector(out), ReadRef(c.ref)), 1e-4) << c.ref;
  }
  const FloatMatrix constant = FloatMatrix::Constant(6, 2, 3.5f);
  FloatMatrix out;
  ComputeDeltas(DeltaFeaturesOptions{2, 2}, constant, &out);
  // Edge clamping repeats the constant, and each order above zero has taps summing to zero, so
  // columns 2 through 5 vanish.
  EXPECT_NEAR(out.rightCols(4).cwiseAbs().maxCoeff(), 0.0f, 1e-6);
}

TEST(Deltas, Refusals) {
  FloatMatrix out;
  const FloatMatrix one = FloatMatrix::Ones(3, 2);
  struct Case {
    DeltaFeaturesOptions opts;
    FloatMatrix input;
    const char *text;
  } cases[] = {
      {{2, 2}, FloatMatrix(0, 2), "ComputeDeltas: empty input"},
      {{-1, 2}, one, "ComputeDeltas: order must be in [0, 1000)"},
      {{1000, 2}, one, "ComputeDeltas: order must be in [0, 1000)"},
      {{1, 0}, one, "ComputeDeltas: window must be in (0, 1000)"},
      {{1, 1000}, one, "ComputeDeltas: window must be in (0, 1000)"},
  };
  // Each case must throw invalid_argument with exactly its text, the bounds 1000 included;
  // reaching ADD_FAILURE means nothing was thrown.
  for (const Case &c : cases) {
    try {
      ComputeDeltas(c.opts, c.input, &out);
      ADD_FAILURE() << c.text;
    } catch (const std::invalid_argument &e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

}  // namespace
}  // namespace vornfbank
