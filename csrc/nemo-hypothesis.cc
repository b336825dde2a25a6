#include "csrc/nemo-hypothesis.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "csrc/hypothesis.h"
#include "csrc/topk-index.h"

namespace trelvo {
namespace {

// Hash and equality of token sequences held elsewhere.
struct TokensAtHash {
  size_t operator()(const std::vector<int32_t> *ys) const { return NeMoTokensHash{}(*ys); }
};

struct TokensAtEqual {
  bool operator()(const std::vector<int32_t> *a, const std::vector<int32_t> *b) const {
    return *a == *b;
  }
};

}  // namespace

namespace {

// `v` followed by `x`, allocated once.
template <typename T>
std::vector<T> Append(const std::vector<T> &v, T x) {
  std::vector<T> out;
  out.reserve(v.size() + 1);
  out.insert(out.end(), v.begin(), v.end());
  out.push_back(x);
  return out;
}

}  // namespace

NeMoHypothesis Extend(const NeMoHypothesis &h, int32_t y, int32_t timestamp, int32_t duration,
                      float log_prob) {
  NeMoHypothesis next;
  next.ys = Append(h.ys, y);
  next.timestamps = Append(h.timestamps, timestamp);
  next.durations = duration >= 0 ? Append(h.durations, duration) : h.durations;
  next.ys_probs = Append(h.ys_probs, log_prob);
  next.score = h.score;
  next.decoder_states = h.decoder_step->next_states;
  next.context_state = h.context_state;
  next.frame = h.frame;
  next.symbols_on_frame = h.symbols_on_frame;
  return next;
}

size_t NeMoTokensHash::operator()(const std::vector<int32_t> &ys) const {
  size_t h = ys.size();
  for (const int32_t y : ys) {
    h ^= std::hash<int32_t>{}(y) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  return h;
}

std::vector<NeMoHypothesis> Prune(std::vector<NeMoHypothesis> hyps, int32_t k) {
  std::vector<NeMoHypothesis> merged;
  // No reallocation: the index keys point at the token lists of its entries, and an entry
  // only ever takes over tokens equal to its own.
  merged.reserve(hyps.size());
  std::unordered_map<const std::vector<int32_t> *, size_t, TokensAtHash, TokensAtEqual> index;
  index.reserve(hyps.size());
  for (NeMoHypothesis &h : hyps) {
    const auto found = index.find(&h.ys);
    if (found == index.end()) {
      merged.push_back(std::move(h));
      index.emplace(&merged.back().ys, merged.size() - 1);
      continue;
    }
    NeMoHypothesis &same = merged[found->second];
    const float score = LogAdd(same.score, h.score);
    if (h.score > same.score) same = std::move(h);
    same.score = score;
  }

  std::vector<float> scores(merged.size());
  std::transform(merged.begin(), merged.end(), scores.begin(),
                 [](const NeMoHypothesis &h) { return h.score; });
  std::vector<NeMoHypothesis> kept;
  for (int32_t i : TopkIndex(scores.data(), static_cast<int32_t>(scores.size()), k)) {
    kept.push_back(std::move(merged[i]));
  }
  return kept;
}

}  // namespace trelvo
