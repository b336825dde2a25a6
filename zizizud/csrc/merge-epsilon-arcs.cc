#include "zizizud/csrc/merge-epsilon-arcs.h"

#include <cstdint>
#include <vector>

#include "fst/connect.h"

namespace vornfst {

namespace {

using Arc = LatticeArc;
using StateId = Arc::StateId;
using Weight = LatticeWeight;

bool CanCombine(const Arc &a, const Arc &b) {
  return !(a.ilabel != 0 && b.ilabel != 0) && !(a.olabel != 0 && b.olabel != 0);
}

Arc Combine(const Arc &a, const Arc &b) {
  return Arc(a.ilabel != 0 ? a.ilabel : b.ilabel, a.olabel != 0 ? a.olabel : b.olabel,
             Times(a.weight, b.weight), b.nextstate);
}

// The working state: arcs redirected to `dead_` count as removed, and every state keeps
// the number of arcs entering it (the start state one more) and leaving it (a final
// state one more).
class EpsilonMerger {
 public:
  explicit EpsilonMerger(fst::MutableFst<Arc> *fst) : fst_(fst) {}

  void Run() {
    if (fst_->Start() == fst::kNoStateId) return;
    dead_ = fst_->AddState();
    CountArcs();
    const StateId num_states = fst_->NumStates();
    for (StateId s = 0; s < num_states; ++s) {
      // Arcs appended to s while it is processed are visited too.
      for (std::size_t pos = 0; pos < fst_->NumArcs(s); ++pos) {
        const Arc a = GetArc(s, pos);
        const StateId n = a.nextstate;
        if (n == dead_ || n == s) continue;
        if (in_count_[n] == 1 && out_count_[n] > 1) {
          MergeIntoBranch(s, pos, a);
        } else if (out_count_[n] == 1) {
          MergeWithSingleExit(s, pos, a);
        }
      }
    }
    fst::Connect(fst_);
  }

 private:
  void CountArcs() {
    const StateId num_states = fst_->NumStates();
    in_count_.assign(num_states, 0);
    out_count_.assign(num_states, 0);
    ++in_count_[fst_->Start()];
    for (StateId s = 0; s < num_states; ++s) {
      if (IsFinal(s)) ++out_count_[s];
      for (fst::ArcIterator<fst::MutableFst<Arc>> it(*fst_, s); !it.Done(); it.Next()) {
        ++out_count_[s];
        ++in_count_[it.Value().nextstate];
      }
    }
  }

  bool IsFinal(StateId s) const { return fst_->Final(s) != Weight::Zero(); }

  Arc GetArc(StateId s, std::size_t pos) const {
    fst::ArcIterator<fst::MutableFst<Arc>> it(*fst_, s);
    it.Seek(pos);
    return it.Value();
  }

  void SetArc(StateId s, std::size_t pos, const Arc &arc) {
    fst::MutableArcIterator<fst::MutableFst<Arc>> it(fst_, s);
    it.Seek(pos);
    it.SetValue(arc);
  }

  // Redirects arc `pos` of s (to n) to the dead state.
  void RemoveArc(StateId s, std::size_t pos, Arc arc) {
    --out_count_[s];
    --in_count_[arc.nextstate];
    arc.nextstate = dead_;
    SetArc(s, pos, arc);
  }

  void AppendArc(StateId s, const Arc &arc) {
    fst_->AddArc(s, arc);
    ++out_count_[s];
    ++in_count_[arc.nextstate];
  }

  // Final weight of s becomes Plus(old, Times(a, final)).
  void AddFinal(StateId s, const Weight &a, const Weight &final_weight) {
    if (!IsFinal(s)) ++out_count_[s];
    fst_->SetFinal(s, Plus(fst_->Final(s), Times(a, final_weight)));
  }

  // n = a.nextstate has a single way out: a final weight or one live arc.
  void MergeWithSingleExit(StateId s, std::size_t pos, const Arc &a) {
    const StateId n = a.nextstate;
    const Weight final_n = fst_->Final(n);
    if (final_n != Weight::Zero()) {
      if (a.ilabel != 0 || a.olabel != 0) return;
      AddFinal(s, a.weight, final_n);
      if (in_count_[n] == 1) {
        fst_->SetFinal(n, Weight::Zero());
        --out_count_[n];
      }
      RemoveArc(s, pos, a);
      return;
    }
    for (std::size_t bpos = 0; bpos < fst_->NumArcs(n); ++bpos) {
      const Arc b = GetArc(n, bpos);
      if (b.nextstate == dead_) continue;
      if (!CanCombine(a, b)) return;
      if (in_count_[n] == 1) RemoveArc(n, bpos, b);
      AppendArc(s, Combine(a, b));
      RemoveArc(s, pos, a);
      return;
    }
  }

  // n = a.nextstate has a as its only way in and several ways out: the ways out that
  // can take a's labels move to s; a keeps the rest, reweighted.
  void MergeIntoBranch(StateId s, std::size_t pos, Arc a) {
    const StateId n = a.nextstate;
    std::vector<Arc> combined;
    Weight removed_total = Weight::Zero();
    Weight kept_total = Weight::Zero();
    bool removed_any = false;
    bool kept_any = false;
    for (std::size_t bpos = 0; bpos < fst_->NumArcs(n); ++bpos) {
      const Arc b = GetArc(n, bpos);
      if (b.nextstate == dead_) continue;
      if (CanCombine(a, b)) {
        combined.push_back(Combine(a, b));
        RemoveArc(n, bpos, b);
        removed_total = Plus(removed_total, b.weight);
        removed_any = true;
      } else {
        kept_total = Plus(kept_total, b.weight);
        kept_any = true;
      }
    }
    const Weight final_n = fst_->Final(n);
    if (final_n != Weight::Zero()) {
      if (a.ilabel == 0 && a.olabel == 0) {
        removed_total = Plus(removed_total, final_n);
        removed_any = true;
        AddFinal(s, a.weight, final_n);
        fst_->SetFinal(n, Weight::Zero());
        --out_count_[n];
      } else {
        kept_total = Plus(kept_total, final_n);
        kept_any = true;
      }
    }
    if (removed_any) {
      if (!kept_any) {
        RemoveArc(s, pos, a);
      } else {
        Reweight(s, pos, &a, Divide(kept_total, Plus(removed_total, kept_total)));
      }
    }
    for (const Arc &arc : combined) AppendArc(s, arc);
  }

  // a (arc `pos` of s) takes on `factor`; what leaves a's destination gives it back.
  void Reweight(StateId s, std::size_t pos, Arc *a, const Weight &factor) {
    const StateId n = a->nextstate;
    a->weight = Times(a->weight, factor);
    SetArc(s, pos, *a);
    for (fst::MutableArcIterator<fst::MutableFst<Arc>> it(fst_, n); !it.Done(); it.Next()) {
      Arc b = it.Value();
      if (b.nextstate == dead_) continue;
      b.weight = Divide(b.weight, factor);
      it.SetValue(b);
    }
    if (IsFinal(n)) fst_->SetFinal(n, Divide(fst_->Final(n), factor));
  }

  fst::MutableFst<Arc> *fst_;
  StateId dead_ = fst::kNoStateId;
  std::vector<int32_t> in_count_;
  std::vector<int32_t> out_count_;
};

}  // namespace

void MergeEpsilonArcs(fst::MutableFst<LatticeArc> *fst) { EpsilonMerger(fst).Run(); }

}  // namespace vornfst
