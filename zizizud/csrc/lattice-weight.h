// The weight of lattice arcs: a pair of costs (graph, acoustic) in a Viterbi semiring.
// The better of two weights is the one with the smaller total cost (ties: the smaller
// graph cost). The decoding-graph search traces its best path back into a chain of
// lattice arcs carrying these weights.
#ifndef ZIZIZUD_CSRC_LATTICE_WEIGHT_H_
#define ZIZIZUD_CSRC_LATTICE_WEIGHT_H_

#include <cmath>
#include <cstdint>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <string>

#include "fst/arc.h"
#include "fst/vector-fst.h"
#include "fst/weight.h"
#include "zizizud/csrc/vorn-log.h"

namespace vornfst {

// Keeps the two costs apart rather than as one sum, so Compare can break ties by graph cost and
// callers can read each part.
template <class FloatType>
class LatticeWeightTpl {
 public:
  using T = FloatType;
  using ReverseWeight = LatticeWeightTpl;

  // Default construction gives One (both costs 0), not Zero.
  LatticeWeightTpl() : graph_cost_(0), acoustic_cost_(0) {}
  LatticeWeightTpl(T graph_cost, T acoustic_cost)
      : graph_cost_(graph_cost), acoustic_cost_(acoustic_cost) {}

  T GraphCost() const { return graph_cost_; }
  T AcousticCost() const { return acoustic_cost_; }
  void SetGraphCost(T v) { graph_cost_ = v; }
  void SetAcousticCost(T v) { acoustic_cost_ = v; }

  // Zero has both costs at plus infinity: Times with it stays infinite in both parts, and Compare
  // ranks it below any finite weight, so Plus returns the other argument.
  static const LatticeWeightTpl Zero() { return LatticeWeightTpl(Infinity(), Infinity()); }
  static const LatticeWeightTpl One() { return LatticeWeightTpl(0, 0); }
  static const LatticeWeightTpl NoWeight() { return LatticeWeightTpl(NotANumber(), NotANumber()); }

  // The name depends only on sizeof(T): 4-byte floats give "lattice4", which the tests also expect
  // as LatticeArc's type.
  static const std::string &Type() {
    static const std::string type = sizeof(T) == 4 ? "lattice4" : "lattice8";
    return type;
  }

  static constexpr uint64_t Properties() {
    return fst::kLeftSemiring | fst::kRightSemiring | fst::kCommutative | fst::kPath |
           fst::kIdempotent;
  }

  // No NaN, no minus infinity, and plus infinity only in both costs (Zero).
  bool Member() const {
    if (std::isnan(graph_cost_) || std::isnan(acoustic_cost_)) return false;
    if (graph_cost_ == -Infinity() || acoustic_cost_ == -Infinity()) return false;
    // Requires both costs finite or both infinite: (1, inf) is refused, while Zero is accepted.
    return std::isinf(graph_cost_) == std::isinf(acoustic_cost_);
  }

  // Rounds each cost to the nearest multiple of delta; with delta 0.5, a cost of 1.3 becomes
  // floor(2.6 + 0.5) * 0.5 = 1.5. A weight with an infinite or NaN cost is returned unchanged.
  LatticeWeightTpl Quantize(float delta = fst::kDelta) const {
    if (!std::isfinite(graph_cost_) || !std::isfinite(acoustic_cost_)) return *this;
    return LatticeWeightTpl(std::floor(graph_cost_ / delta + 0.5F) * delta,
                            std::floor(acoustic_cost_ / delta + 0.5F) * delta);
  }

  ReverseWeight Reverse() const { return *this; }

  // Graph cost first, then acoustic cost, in the same order Write uses; the stream returned is the
  // one from the second read.
  std::istream &Read(std::istream &strm) {
    fst::ReadType(strm, &graph_cost_);
    return fst::ReadType(strm, &acoustic_cost_);
  }

  std::ostream &Write(std::ostream &strm) const {
    fst::WriteType(strm, graph_cost_);
    return fst::WriteType(strm, acoustic_cost_);
  }

  // Mixes the raw bits of both costs; for float T only sizeof(T) bytes of each size_t are filled,
  // and the rest stay zero.
  std::size_t Hash() const {
    std::size_t a = 0;
    std::size_t b = 0;
    std::memcpy(&a, &graph_cost_, sizeof(T));
    std::memcpy(&b, &acoustic_cost_, sizeof(T));
    return a * 7853 + b;
  }

  static T Infinity() { return std::numeric_limits<T>::infinity(); }
  static T NotANumber() { return std::numeric_limits<T>::quiet_NaN(); }

 private:
  T graph_cost_;
  T acoustic_cost_;
};

// 1 when a is better than b, -1 when b is better, 0 when they are equal.
template <class T>
int Compare(const LatticeWeightTpl<T> &a, const LatticeWeightTpl<T> &b) {
  // Example: (2,1) against (1,2) gives two sums of 3, so graph costs decide: 2 > 1 returns -1 and
  // b is better. A NaN sum fails both tests and falls through to the graph costs.
  const T sum_a = a.GraphCost() + a.AcousticCost();
  const T sum_b = b.GraphCost() + b.AcousticCost();
  if (sum_a < sum_b) return 1;
  if (sum_a > sum_b) return -1;
  if (a.GraphCost() < b.GraphCost()) return 1;
  if (a.GraphCost() > b.GraphCost()) return -1;
  return 0;
}

template <class T>
bool operator==(const LatticeWeightTpl<T> &a, const LatticeWeightTpl<T> &b) {
  // Exact float equality: a NaN cost never compares equal, so NoWeight differs even from itself.
  return a.GraphCost() == b.GraphCost() && a.AcousticCost() == b.AcousticCost();
}

template <class T>
bool operator!=(const LatticeWeightTpl<T> &a, const LatticeWeightTpl<T> &b) {
  return !(a == b);
}

template <class T>
LatticeWeightTpl<T> Plus(const LatticeWeightTpl<T> &a, const LatticeWeightTpl<T> &b) {
  // A tie (Compare 0) returns a, so of two equal weights the first argument is kept.
  return Compare(a, b) >= 0 ? a : b;
}

template <class T>
LatticeWeightTpl<T> Times(const LatticeWeightTpl<T> &a, const LatticeWeightTpl<T> &b) {
  // Adds the costs part by part, so a path's graph and acoustic costs each sum along its arcs.
  return LatticeWeightTpl<T>(a.GraphCost() + b.GraphCost(), a.AcousticCost() + b.AcousticCost());
}

// Component-wise difference; Zero when a difference is not a finite number.
template <class T>
LatticeWeightTpl<T> Divide(const LatticeWeightTpl<T> &a, const LatticeWeightTpl<T> &b,
                           fst::DivideType = fst::DIVIDE_ANY) {
  // Example: (4,7) divided by (1,2) gives (3,5).
  const T g = a.GraphCost() - b.GraphCost();
  const T c = a.AcousticCost() - b.AcousticCost();
  const T minus_inf = -LatticeWeightTpl<T>::Infinity();
  if (std::isnan(g) || std::isnan(c) || g == minus_inf || c == minus_inf) {
    VORN_WARN << "LatticeWeightTpl::Divide, NaN or invalid number produced. "
              << "[dividing by zero?]  Returning zero";
    return LatticeWeightTpl<T>::Zero();
  }
  if (std::isinf(g) || std::isinf(c)) return LatticeWeightTpl<T>::Zero();
  return LatticeWeightTpl<T>(g, c);
}

template <class T>
bool ApproxEqual(const LatticeWeightTpl<T> &a, const LatticeWeightTpl<T> &b,
                 float delta = fst::kDelta) {
  // The exact test comes first so two Zero weights match: inf - inf is NaN and would fail the
  // delta test.
  if (a == b) return true;
  return std::fabs(a.GraphCost() - b.GraphCost()) <= delta &&
         std::fabs(a.AcousticCost() - b.AcousticCost()) <= delta;
}

template <class T>
std::ostream &operator<<(std::ostream &strm, const LatticeWeightTpl<T> &w) {
  // Writes "graph,acoustic" with the stream's current float format, e.g. "1.5,-2".
  return strm << w.GraphCost() << ',' << w.AcousticCost();
}

template <class T>
std::istream &operator>>(std::istream &strm, LatticeWeightTpl<T> &w) {
  T g = 0;
  T c = 0;
  char comma = 0;
  // Reads the form operator<< writes; any character after the first number other than a comma sets
  // failbit, yet w is still assigned the values read.
  strm >> g >> comma >> c;
  if (comma != ',') strm.setstate(std::ios_base::failbit);
  w = LatticeWeightTpl<T>(g, c);
  return strm;
}

using LatticeWeight = LatticeWeightTpl<float>;
using LatticeArc = fst::ArcTpl<LatticeWeight>;
using Lattice = fst::VectorFst<LatticeArc>;

}  // namespace vornfst

#endif  // ZIZIZUD_CSRC_LATTICE_WEIGHT_H_
