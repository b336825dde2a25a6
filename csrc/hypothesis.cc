#include "csrc/hypothesis.h"

namespace trelvo {
namespace {

// Appends "-<token>" to `key`, or "<token>" to an empty one.
void AppendToKey(int64_t token, std::string *key) {
  if (!key->empty()) *key += '-';
  *key += std::to_string(token);
}

}  // namespace

Hypothesis::Hypothesis(std::vector<int64_t> ys, double log_prob, const ContextState *context_state)
    : ys(std::move(ys)), log_prob(log_prob), context_state(context_state) {
  for (const int64_t token : this->ys) AppendToKey(token, &key_);
}

void Hypothesis::PushToken(int64_t token) {
  ys.push_back(token);
  AppendToKey(token, &key_);
}

Hypotheses::Hypotheses(std::vector<Hypothesis> hyps) {
  for (Hypothesis &h : hyps) Add(std::move(h));
}

void Hypotheses::Add(Hypothesis hyp) {
  // The key is copied into the map before `hyp` is moved; a present path leaves `hyp`
  // untouched.
  const auto [it, inserted] = hyps_.try_emplace(hyp.Key(), std::move(hyp));
  if (!inserted) it->second.log_prob = LogAdd(it->second.log_prob, hyp.log_prob);
}

const Hypothesis *Hypotheses::GetMostProbable(bool length_norm) const {
  const Hypothesis *best = nullptr;
  double best_score = 0;
  for (const auto &entry : hyps_) {
    const Hypothesis &h = entry.second;
    double score = h.log_prob + h.lm_log_prob;
    if (length_norm) score /= static_cast<double>(h.ys.size());
    if (best == nullptr || score > best_score) {
      best = &h;
      best_score = score;
    }
  }
  return best;
}

}  // namespace trelvo
