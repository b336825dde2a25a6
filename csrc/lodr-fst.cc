#include "csrc/lodr-fst.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "csrc/log.h"
#include "zizizud/csrc/vorn-fst-io.h"

namespace trelvo {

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
  if (backoff_id_ >= 0) return;
  for (fst::StateIterator<fst::ConstFst<fst::StdArc>> s(*fst_); !s.Done(); s.Next()) {
    for (fst::ArcIterator<fst::ConstFst<fst::StdArc>> a(*fst_, s.Value()); !a.Done(); a.Next()) {
      if (a.Value().olabel == 0) {
        backoff_id_ = a.Value().ilabel;
        return;
      }
    }
  }
  TRELVO_FATAL("Failed to initialize LODR: No backoff arc found");
}

const fst::StdArc *LodrFst::FindArc(int32_t state, int32_t label) const {
  fst::ArcIteratorData<fst::StdArc> data;
  fst_->InitArcIterator(state, &data);
  const fst::StdArc *end = data.arcs + data.narcs;
  const fst::StdArc *arc = std::lower_bound(
      data.arcs, end, label, [](const fst::StdArc &a, int32_t l) { return a.ilabel < l; });
  return (arc != end && arc->ilabel == label) ? arc : nullptr;
}

std::vector<std::pair<int32_t, float>> LodrFst::NextStates(int32_t state, int32_t label) const {
  // The state itself, then its back-off chain. A chain longer than the number of states
  // revisits a state (a cycle in the FST) and is cut there instead of looping forever.
  std::vector<std::pair<int32_t, float>> candidates = {{state, 0.0f}};
  const int32_t max_steps = fst_->NumStates();
  for (int32_t i = 0; i < max_steps; ++i) {
    const fst::StdArc *backoff = FindArc(candidates.back().first, backoff_id_);
    if (!backoff) break;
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
