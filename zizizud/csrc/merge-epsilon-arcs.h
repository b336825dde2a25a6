// Best-path epsilon removal: merges arcs without an input or output label into their
// neighbours, never adding states or arcs. The decoding-graph search applies it to the
// chain of lattice arcs it traces back, so that every arc that consumes a frame carries
// the word label of the graph arcs around it.
#ifndef ZIZIZUD_CSRC_MERGE_EPSILON_ARCS_H_
#define ZIZIZUD_CSRC_MERGE_EPSILON_ARCS_H_

#include "fst/mutable-fst.h"
#include "zizizud/csrc/lattice-weight.h"

namespace vornfst {

// Changes `fst` in place; an FST without a start state is left alone.
void MergeEpsilonArcs(fst::MutableFst<LatticeArc> *fst);

}  // namespace vornfst

#endif  // ZIZIZUD_CSRC_MERGE_EPSILON_ARCS_H_
