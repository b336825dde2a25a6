/*
 * Tests LatticeWeight's identities and type name, which values count as members, how Plus picks
 * the better of two weights (smaller total, then smaller graph cost), Times, Divide's fall back to
 * Zero when a difference is not finite, and round trips through the text and binary forms.
 */
#include "zizizud/csrc/lattice-weight.h"

#include <limits>
#include <sstream>

#include "gtest/gtest.h"

namespace vornfst {
namespace {

const float kInf = std::numeric_limits<float>::infinity();

TEST(LatticeWeightTest, OneZeroAndType) {
  EXPECT_EQ(LatticeWeight::One(), LatticeWeight(0, 0));
  EXPECT_EQ(LatticeWeight::Zero(), LatticeWeight(kInf, kInf));
  EXPECT_EQ(LatticeWeight::Type(), "lattice4");
  EXPECT_EQ(LatticeArc::Type(), "lattice4");
  EXPECT_TRUE(LatticeWeight(1, 2).Member());
  EXPECT_TRUE(LatticeWeight::Zero().Member());
  EXPECT_FALSE(LatticeWeight::NoWeight().Member());
  EXPECT_FALSE(LatticeWeight(1, kInf).Member());
}

// In the second and third cases both sums are 3, so the tie goes to graph cost 1 whichever
// argument holds it.
TEST(LatticeWeightTest, PlusKeepsTheSmallerSumThenTheSmallerGraphCost) {
  EXPECT_EQ(Plus(LatticeWeight(1, 2), LatticeWeight(0, 4)), LatticeWeight(1, 2));
  EXPECT_EQ(Plus(LatticeWeight(2, 1), LatticeWeight(1, 2)), LatticeWeight(1, 2));
  EXPECT_EQ(Plus(LatticeWeight(1, 2), LatticeWeight(2, 1)), LatticeWeight(1, 2));
  EXPECT_EQ(Plus(LatticeWeight::Zero(), LatticeWeight(5, 5)), LatticeWeight(5, 5));
  EXPECT_EQ(Times(LatticeWeight(1, 2), LatticeWeight(3, 5)), LatticeWeight(4, 7));
  EXPECT_EQ(Times(LatticeWeight(1, 2), LatticeWeight::Zero()), LatticeWeight::Zero());
}

// In the second case the acoustic difference is inf - 2 = inf, which returns Zero quietly; 2 - inf
// is minus infinity and inf - inf is NaN, and both take Divide's warning branch before returning
// Zero.
TEST(LatticeWeightTest, DivideGivesZeroForInfiniteOrInvalidDifferences) {
  EXPECT_EQ(Divide(LatticeWeight(4, 7), LatticeWeight(1, 2)), LatticeWeight(3, 5));
  EXPECT_EQ(Divide(LatticeWeight(1, kInf), LatticeWeight(1, 2)), LatticeWeight::Zero());
  EXPECT_EQ(Divide(LatticeWeight(1, 2), LatticeWeight(1, kInf)), LatticeWeight::Zero());
  EXPECT_EQ(Divide(LatticeWeight(kInf, 0), LatticeWeight(kInf, 0)), LatticeWeight::Zero());
}

TEST(LatticeWeightTest, TextAndBinaryRoundTrip) {
  std::stringstream text;
  text << LatticeWeight(1.5, -2);
  EXPECT_EQ(text.str(), "1.5,-2");
  LatticeWeight back;
  text >> back;
  EXPECT_EQ(back, LatticeWeight(1.5, -2));

  std::stringstream binary;
  LatticeWeight(3.25, 4).Write(binary);
  LatticeWeight read;
  read.Read(binary);
  EXPECT_EQ(read, LatticeWeight(3.25, 4));
}

}  // namespace
}  // namespace vornfst
