#include "csrc/hypothesis.h"

namespace trelvo {

std::string Hypothesis::Key() const {
  std::string key;
  for (size_t i = 0; i < ys.size(); ++i) {
    if (i != 0) key += '-';
    key += std::to_string(ys[i]);
  }
  return key;
}

Hypotheses::Hypotheses(std::vector<Hypothesis> hyps) {
  for (Hypothesis &h : hyps) Add(std::move(h));
}

void Hypotheses::Add(Hypothesis hyp) {
  std::string key = hyp.Key();
  auto it = hyps_.find(key);
  if (it == hyps_.end()) {
    hyps_.emplace(std::move(key), std::move(hyp));
  } else {
    it->second.log_prob = LogAdd(it->second.log_prob, hyp.log_prob);
  }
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
