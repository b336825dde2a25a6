// LODR (low-order density ratio): a small n-gram model stored as a weighted FST whose
// back-off arcs carry one reserved input label. After the transducer beam search, the LM
// rescoring adds its scaled log-probability of each path's tokens to the path's score.
#ifndef TRELVO_CSRC_LODR_FST_H_
#define TRELVO_CSRC_LODR_FST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "csrc/hypothesis.h"
#include "fst/const-fst.h"

namespace trelvo {

class LodrFst {
 public:
  // The highest n-gram order served: a chain of back-off arcs may hold at most this many
  // arcs, and a token sequence is followed in at most this many states at once (a
  // back-off n-gram model of order n needs n - 1 and n), so that the work per token is
  // bounded whatever the file holds.
  static constexpr int32_t kMaxOrder = 64;

  // Reads the OpenFst binary FST of standard arcs at `path` (errors of the reader raise
  // std::runtime_error). Its arcs must be sorted by input label (fatal otherwise). A
  // negative `backoff_id` is detected: the input label of the first arc with output label
  // 0 (fatal "Failed to initialize LODR: No backoff arc found" when there is none). A
  // chain of more than kMaxOrder back-off arcs is fatal.
  LodrFst(const std::string &path, int32_t backoff_id);

  // Adds `scale` x the LODR log-probability of hyp->ys from index `start` on to
  // hyp->log_prob and keeps the final search state in hyp->lodr_state; nothing when
  // `scale` is 0.
  void ComputeScore(float scale, Hypothesis *hyp, int32_t start) const;

  // The states reachable from `state` by reading `label`, directly or after back-off
  // arcs, each with its cost. The chain of back-off arcs ends at a state without one or
  // before a state it has passed already (a cycle).
  std::vector<std::pair<int32_t, float>> NextStates(int32_t state, int32_t label) const;

  int32_t BackoffId() const { return backoff_id_; }
  // The final weight of `state` as a cost; +infinity counts as 0.
  float FinalCost(int32_t state) const;

 private:
  // The arc of `state` with input label `label`, or null.
  const fst::StdArc *FindArc(int32_t state, int32_t label) const;
  // The next state of the back-off arc of `state`, or -1 without one.
  int32_t BackoffState(int32_t state) const;
  // Fatal when a chain of back-off arcs (as NextStates follows it) is longer than
  // kMaxOrder arcs.
  void CheckBackoffChains(const std::string &path) const;

  int32_t backoff_id_;
  std::unique_ptr<fst::ConstFst<fst::StdArc>> fst_;
};

// The FST states (with their best costs) that a token sequence can have reached.
class LodrStateCost {
 public:
  // The start: state 0 with cost 0.
  explicit LodrStateCost(const LodrFst *fst);
  LodrStateCost(const LodrFst *fst, std::unordered_map<int32_t, float> states_costs);

  // After reading `label`; a label that no state can read restarts at state 0. Of more
  // than LodrFst::kMaxOrder states the cheapest are kept.
  LodrStateCost Advance(int32_t label) const;

  // -(final cost + cost) of the cheapest state (the first in iteration order on a tie);
  // -infinity when there is no state.
  double LogProb() const;

  const std::unordered_map<int32_t, float> &StatesCosts() const { return states_costs_; }

 private:
  const LodrFst *fst_;
  std::unordered_map<int32_t, float> states_costs_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_LODR_FST_H_
