// One search path of the transducer modified beam search and the set of paths kept for
// one utterance, merged by token sequence. Used by the beam searches and by the
// language-model rescoring that runs after them.
#ifndef TRELVO_CSRC_HYPOTHESIS_H_
#define TRELVO_CSRC_HYPOTHESIS_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace trelvo {

struct ContextState;
class LodrStateCost;

// log(a) + log(b) in log space: with hi = max(a, b) and d = min(a, b) - hi, hi +
// log1p(exp(d)), or hi alone when d lies below ln(machine epsilon of double), where the
// smaller term no longer changes the sum. For double and float scores.
template <typename T>
T LogAdd(T a, T b) {
  constexpr double kMinLogDiff = -36.04365338911715;  // ln(DBL_EPSILON)
  const T hi = std::max(a, b);
  const T d = std::min(a, b) - hi;
  if (static_cast<double>(d) >= kMinLogDiff) return hi + std::log1p(std::exp(d));
  return hi;
}

struct Hypothesis {
  // Token context: K initial entries (K - 1 times -1, then the blank 0; K = the model's
  // context size) followed by the emitted tokens. Tokens are appended with PushToken,
  // which keeps the key up to date.
  std::vector<int64_t> ys;
  // Encoder frame of each emitted token.
  std::vector<int32_t> timestamps;
  // Log-probability of each emitted token.
  std::vector<float> ys_probs;
  // Acoustic log-probabilities plus hotword bonuses (and, after rescoring, LODR).
  double log_prob = 0;
  // Language-model score set by the rescoring; 0 otherwise.
  double lm_log_prob = 0;
  // LODR search state left by the rescoring; null until then.
  std::shared_ptr<LodrStateCost> lodr_state;
  // Current state in the utterance's hotword graph; null without one.
  const ContextState *context_state = nullptr;

  Hypothesis() = default;
  Hypothesis(std::vector<int64_t> ys, double log_prob, const ContextState *context_state = nullptr);

  // Appends `token` to ys and to the key.
  void PushToken(int64_t token);

  // The values of `ys` joined by "-", e.g. "-1-0-25-7": equal keys mean the same path.
  // Kept up to date token by token, never rebuilt from the whole path.
  const std::string &Key() const { return key_; }

 private:
  std::string key_;
};

// The paths of one utterance keyed by Key(); a path added twice is kept once with the
// log-sum of both scores.
class Hypotheses {
 public:
  using Map = std::unordered_map<std::string, Hypothesis>;

  Hypotheses() = default;
  explicit Hypotheses(std::vector<Hypothesis> hyps);

  // Inserts `hyp`, or, when a path with the same key is present, keeps that one with
  // log_prob = LogAdd(present.log_prob, hyp.log_prob).
  void Add(Hypothesis hyp);

  // The path with the largest log_prob + lm_log_prob, divided by the length of `ys`
  // when `length_norm`; the first in iteration order wins a tie. Null when empty.
  const Hypothesis *GetMostProbable(bool length_norm) const;

  int32_t Size() const { return static_cast<int32_t>(hyps_.size()); }
  bool Empty() const { return hyps_.empty(); }

  Map::iterator begin() { return hyps_.begin(); }
  Map::iterator end() { return hyps_.end(); }
  Map::const_iterator begin() const { return hyps_.begin(); }
  Map::const_iterator end() const { return hyps_.end(); }

 private:
  Map hyps_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_HYPOTHESIS_H_
