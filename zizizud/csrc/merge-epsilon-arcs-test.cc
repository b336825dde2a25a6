/*
 * Tests MergeEpsilonArcs on lattices. Linear chains are built from arc lists by MakeChain, merged,
 * then walked back by ReadChain and compared arc by arc, final weight included. Other tests check
 * that a label-free last arc folds into the final weight, that an FST without states stays empty,
 * and that on a branching lattice every pair of label strings keeps its total cost.
 */
#include "zizizud/csrc/merge-epsilon-arcs.h"

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"

namespace vornfst {
namespace {

// One chain arc by labels and weight; operator== and operator<< let EXPECT_EQ compare and print
// whole vectors of them.
struct ChainArc {
  int ilabel;
  int olabel;
  LatticeWeight weight;
  bool operator==(const ChainArc &o) const {
    return ilabel == o.ilabel && olabel == o.olabel && weight == o.weight;
  }
};

std::ostream &operator<<(std::ostream &os, const ChainArc &a) {
  return os << "(" << a.ilabel << ":" << a.olabel << " " << a.weight << ")";
}

// A chain 0 -> 1 -> ... -> n whose last state is final with `final_weight`.
Lattice MakeChain(const std::vector<ChainArc> &arcs, LatticeWeight final_weight) {
  Lattice chain;
  chain.SetStart(chain.AddState());
  for (const ChainArc &a : arcs) {
    // The last state added is the current end of the chain; AddState inside the AddArc call
    // creates the arc's destination, which becomes the next end.
    const int s = chain.NumStates() - 1;
    chain.AddArc(s, LatticeArc(a.ilabel, a.olabel, a.weight, chain.AddState()));
  }
  chain.SetFinal(chain.NumStates() - 1, final_weight);
  return chain;
}

// Follows single arcs from the start; returns the arcs and the final weight reached.
std::pair<std::vector<ChainArc>, LatticeWeight> ReadChain(const Lattice &chain) {
  std::vector<ChainArc> arcs;
  int s = chain.Start();
  // Stops at the first state without exactly one arc; the check below then requires that state to
  // have none, so a branch fails the test.
  while (chain.NumArcs(s) == 1) {
    fst::ArcIterator<Lattice> it(chain, s);
    arcs.push_back({it.Value().ilabel, it.Value().olabel, it.Value().weight});
    s = it.Value().nextstate;
  }
  EXPECT_EQ(chain.NumArcs(s), 0U);
  return {arcs, chain.Final(s)};
}

using W = LatticeWeight;

TEST(MergeEpsilonArcsTest, Chains) {
  // In "decoder chain" the word 3 joins the token arc after it, the label-free arc joins the token
  // before it, and the word 5 joins the token 1 before it, each pair summing to (1,1); the last
  // token arc stays as it is.
  const struct {
    const char *name;
    std::vector<ChainArc> in;
    std::vector<ChainArc> out;
  } cases[] = {
      {"word before token",
       {{
            0,
            7,
            W(1, 2),
        },
        {5, 0, W(3, 4)},
        {6, 0, W(5, 6)}},
       {{5, 7, W(4, 6)}, {6, 0, W(5, 6)}}},
      {"empty arc between tokens",
       {{5, 0, W(1, 0)}, {0, 0, W(2, 0)}, {6, 0, W(0, 3)}},
       {{5, 0, W(3, 0)}, {6, 0, W(0, 3)}}},
      {"word neither neighbour can take",
       {{5, 3, W(0, 0)}, {0, 7, W(0, 0)}, {6, 4, W(0, 0)}},
       {{5, 3, W(0, 0)}, {0, 7, W(0, 0)}, {6, 4, W(0, 0)}}},
      {"two token arcs never merge",
       {{2, 0, W(0, 1)}, {2, 0, W(0, 1)}},
       {{2, 0, W(0, 1)}, {2, 0, W(0, 1)}}},
      {"decoder chain",
       {{0, 3, W(1, 0)},
        {2, 0, W(0, 1)},
        {2, 0, W(0, 1)},
        {0, 0, W(1, 0)},
        {1, 0, W(0, 1)},
        {0, 5, W(1, 0)},
        {4, 0, W(0, 1)}},
       {{2, 3, W(1, 1)}, {2, 0, W(1, 1)}, {1, 5, W(1, 1)}, {4, 0, W(0, 1)}}},
  };
  for (const auto &c : cases) {
    // Every chain ends with the final weight (0.5,0), which must come through merging unchanged.
    Lattice chain = MakeChain(c.in, W(0.5, 0));
    MergeEpsilonArcs(&chain);
    const auto [arcs, final_weight] = ReadChain(chain);
    EXPECT_EQ(arcs, c.out) << c.name;
    EXPECT_EQ(final_weight, W(0.5, 0)) << c.name;
  }
}

// The only arc has no labels, so its weight (1,2) is added to the final (3,4), giving (4,6) on one
// remaining state with no arcs.
TEST(MergeEpsilonArcsTest, LabelFreeLastArcBecomesTheFinalWeight) {
  Lattice chain = MakeChain({{0, 0, W(1, 2)}}, W(3, 4));
  MergeEpsilonArcs(&chain);
  EXPECT_EQ(chain.NumStates(), 1);
  EXPECT_EQ(chain.NumArcs(chain.Start()), 0U);
  EXPECT_EQ(chain.Final(chain.Start()), W(4, 6));
}

TEST(MergeEpsilonArcsTest, FstWithoutStartIsLeftAlone) {
  Lattice empty;
  MergeEpsilonArcs(&empty);
  EXPECT_EQ(empty.NumStates(), 0);
}

// Every path as (input labels, output labels) -> total cost, and its best weight.
void CollectPaths(const Lattice &f, int s, std::string in, std::string out, W w,
                  std::map<std::pair<std::string, std::string>, W> *paths) {
  // A final state records the path so far under its label strings; label 0 adds nothing to a
  // string. Two paths with the same strings keep whichever is recorded last.
  if (f.Final(s) != W::Zero()) (*paths)[{in, out}] = Times(w, f.Final(s));
  for (fst::ArcIterator<Lattice> it(f, s); !it.Done(); it.Next()) {
    const LatticeArc &a = it.Value();
    CollectPaths(f, a.nextstate, a.ilabel ? in + std::to_string(a.ilabel) + " " : in,
                 a.olabel ? out + std::to_string(a.olabel) + " " : out, Times(w, a.weight), paths);
  }
}

// Before merging there are three paths: "" / "7" costing 10, "3" / "7" costing 3 and "4" / "7 5"
// costing 6. Only sums are compared, so cost may move between the graph and acoustic parts.
TEST(MergeEpsilonArcsTest, BranchKeepsEveryPathAndItsTotalCost) {
  // 0 -(0:7)-> 1; 1 -(3:0)-> 2 (final); 1 -(4:5)-> 3 (final); 1 final.
  Lattice f;
  for (int i = 0; i < 4; ++i) f.AddState();
  f.SetStart(0);
  f.AddArc(0, LatticeArc(0, 7, W(1, 0), 1));
  f.AddArc(1, LatticeArc(3, 0, W(2, 0), 2));
  f.AddArc(1, LatticeArc(4, 5, W(5, 0), 3));
  f.SetFinal(1, W(9, 0));
  f.SetFinal(2, W::One());
  f.SetFinal(3, W::One());
  std::map<std::pair<std::string, std::string>, W> before;
  std::map<std::pair<std::string, std::string>, W> after;
  CollectPaths(f, f.Start(), "", "", W::One(), &before);
  MergeEpsilonArcs(&f);
  CollectPaths(f, f.Start(), "", "", W::One(), &after);
  ASSERT_EQ(before.size(), after.size());
  for (const auto &[labels, w] : before) {
    ASSERT_EQ(after.count(labels), 1U) << labels.first << "/" << labels.second;
    EXPECT_FLOAT_EQ(after[labels].GraphCost() + after[labels].AcousticCost(),
                    w.GraphCost() + w.AcousticCost());
  }
  // The token arc that could take the word moved to the start state.
  bool moved = false;
  // The 3:0 token arc merged with the 0:7 word arc appears as a 3:7 arc leaving the start.
  for (fst::ArcIterator<Lattice> it(f, f.Start()); !it.Done(); it.Next()) {
    moved |= it.Value().ilabel == 3 && it.Value().olabel == 7;
  }
  EXPECT_TRUE(moved);
}

}  // namespace
}  // namespace vornfst
