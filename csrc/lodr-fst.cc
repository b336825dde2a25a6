#include "csrc/lodr-fst.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "csrc/log.h"
#include "zizizud/csrc/vorn-fst-io.h"

namespace trelvo {
namespace {

// The input label of the first arc with output label 0, states in increasing order.
int32_t DetectBackoffId(const fst::ConstFst<fst::StdArc> &fst) {
  for (fst::StateIterator<fst::ConstFst<fst::StdArc>> s(fst); !s.Done(); s.Next()) {
    for (fst::ArcIterator<fst::ConstFst<fst::StdArc>> a(fst, s.Value()); !a.Done(); a.Next()) {
      if (a.Value().olabel == 0) return a.Value().ilabel;
    }
  }
  TRELVO_FATAL("Failed to initialize LODR: No backoff arc found");
}

// The LodrFst::kMaxOrder entries of lowest cost (of equal costs, the lower states).
std::unordered_map<int32_t, float> Cheapest(const std::unordered_map<int32_t, float> &costs) {
  std::vector<std::pair<float, int32_t>> sorted;
  sorted.reserve(costs.size());
  for (const auto &[state, cost] : costs) sorted.emplace_back(cost, state);
  std::partial_sort(sorted.begin(), sorted.begin() + LodrFst::kMaxOrder, sorted.end());
  std::unordered_map<int32_t, float> ans;
  for (int32_t i = 0; i < LodrFst::kMaxOrder; ++i) ans.emplace(sorted[i].second, sorted[i].first);
  return ans;
}

}  // namespace

LodrFst::LodrFst(const std::string &path, int32_t backoff_id)
    : backoff_id_(backoff_id),
      fst_(vornfst::CastOrConvertToConstFst(vornfst::ReadFstVornGeneric(path))) {
  // The search starts at state 0.
  if (fst_->NumStates() == 0) TRELVO_FATAL("The LODR FST '%s' has no states", path.c_str());
  // Every lookup is a binary search over a state's arcs.
  if (fst_->Properties(fst::kILabelSorted, true) != fst::kILabelSorted) {
    TRELVO_FATAL("The arcs of the LODR FST '%s' are not sorted by input label (fstarcsort)",
                 path.c_str());
  }
  if (backoff_id_ < 0) backoff_id_ = DetectBackoffId(*fst_);
  CheckBackoffChains(path);
}

const fst::StdArc *LodrFst::FindArc(int32_t state, int32_t label) const {
  fst::ArcIteratorData<fst::StdArc> data;
  fst_->InitArcIterator(state, &data);
  const fst::StdArc *end = data.arcs + data.narcs;
  const fst::StdArc *arc = std::lower_bound(
      data.arcs, end, label, [](const fst::StdArc &a, int32_t l) { return a.ilabel < l; });
  return (arc != end && arc->ilabel == label) ? arc : nullptr;
}

int32_t LodrFst::BackoffState(int32_t state) const {
  const fst::StdArc *backoff = FindArc(state, backoff_id_);
  return backoff ? backoff->nextstate : -1;
}

void LodrFst::CheckBackoffChains(const std::string &path) const {
  // arcs[s]: the back-off arcs NextStates follows from s, once known (-1 before). Each
  // state is walked once: a walk stops at a state already known, at the end of its
  // chain, or before a state of the walk itself (a cycle).
  const int32_t num_states = fst_->NumStates();
  std::vector<int32_t> arcs(num_states, -1);
  std::vector<int32_t> position(num_states, -1);  // index in the current walk, or -1
  std::vector<int32_t> walk;
  for (int32_t start = 0; start < num_states; ++start) {
    if (arcs[start] >= 0) continue;
    walk.clear();
    int32_t next = start;
    while (next >= 0 && arcs[next] < 0 && position[next] < 0 &&
           static_cast<int32_t>(walk.size()) <= kMaxOrder) {
      position[next] = static_cast<int32_t>(walk.size());
      walk.push_back(next);
      next = BackoffState(next);
    }
    const auto m = static_cast<int32_t>(walk.size()) - 1;  // arcs along the walk
    // Where the walk turned back into itself (a cycle, whose own states all go once
    // round it), else past its end.
    const int32_t cycle_from = (next >= 0 && position[next] >= 0) ? position[next] : m + 1;
    // Arcs after the walk's last state: none when the chain ended or turned back, those
    // of a known state plus the arc to it, and at least one when the walk was cut.
    int32_t tail = 0;
    if (next >= 0 && cycle_from > m) tail = arcs[next] >= 0 ? arcs[next] + 1 : 1;
    if (m + tail > kMaxOrder) {
      TRELVO_FATAL(
          "The LODR FST '%s' has a chain of more than %d back-off arcs from state %d: it is "
          "not a back-off n-gram model",
          path.c_str(), kMaxOrder, start);
    }
    for (int32_t i = 0; i <= m; ++i) {
      arcs[walk[i]] = i >= cycle_from ? m - cycle_from : m - i + tail;
      position[walk[i]] = -1;
    }
  }
}

std::vector<std::pair<int32_t, float>> LodrFst::NextStates(int32_t state, int32_t label) const {
  // The state itself, then its back-off chain (at most kMaxOrder arcs, as the constructor
  // checked).
  std::vector<std::pair<int32_t, float>> candidates = {{state, 0.0f}};
  for (;;) {
    const fst::StdArc *backoff = FindArc(candidates.back().first, backoff_id_);
    if (!backoff || std::any_of(candidates.begin(), candidates.end(), [backoff](const auto &c) {
          return c.first == backoff->nextstate;
        })) {
      break;
    }
    candidates.emplace_back(backoff->nextstate, candidates.back().second + backoff->weight.Value());
  }
  std::vector<std::pair<int32_t, float>> ans;
  for (const auto &[s, cost] : candidates) {
    if (const fst::StdArc *arc = FindArc(s, label)) {
      ans.emplace_back(arc->nextstate, arc->weight.Value() + cost);
    }
  }
  return ans;
}

float LodrFst::FinalCost(int32_t state) const {
  const float f = fst_->Final(state).Value();
  return std::isinf(f) ? 0.0f : f;
}

void LodrFst::ComputeScore(float scale, Hypothesis *hyp, int32_t start) const {
  if (scale == 0) return;
  LodrStateCost state(this);
  for (size_t i = start; i < hyp->ys.size(); ++i) {
    state = state.Advance(static_cast<int32_t>(hyp->ys[i]));
  }
  const double log_prob = state.LogProb();
  hyp->lodr_state = std::make_shared<LodrStateCost>(std::move(state));
  if (std::isinf(log_prob)) {
    TRELVO_LOGE("Failed to compute LODR. Empty or mismatched FST?");
    return;
  }
  hyp->log_prob += scale * static_cast<float>(log_prob);
}

LodrStateCost::LodrStateCost(const LodrFst *fst) : LodrStateCost(fst, {{0, 0.0f}}) {}

LodrStateCost::LodrStateCost(const LodrFst *fst, std::unordered_map<int32_t, float> states_costs)
    : fst_(fst), states_costs_(std::move(states_costs)) {}

LodrStateCost LodrStateCost::Advance(int32_t label) const {
  std::unordered_map<int32_t, float> next;
  for (const auto &[state, cost] : states_costs_) {
    for (const auto &[s, c] : fst_->NextStates(state, label)) {
      const auto it = next.find(s);
      if (it == next.end()) {
        next.emplace(s, c + cost);
      } else {
        it->second = std::min(it->second, c + cost);
      }
    }
  }
  if (next.empty()) next.emplace(0, 0.0f);
  if (next.size() > static_cast<size_t>(LodrFst::kMaxOrder)) next = Cheapest(next);
  return LodrStateCost(fst_, std::move(next));
}

double LodrStateCost::LogProb() const {
  if (states_costs_.empty()) return -std::numeric_limits<double>::infinity();
  auto best = states_costs_.begin();
  for (auto it = states_costs_.begin(); it != states_costs_.end(); ++it) {
    if (it->second < best->second) best = it;
  }
  return -(fst_->FinalCost(best->first) + best->second);
}

}  // namespace trelvo
