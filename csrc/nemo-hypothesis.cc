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
