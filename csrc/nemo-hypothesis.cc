#include "csrc/nemo-hypothesis.h"

#include <algorithm>
#include <utility>

#include "csrc/hypothesis.h"
#include "csrc/topk-index.h"

namespace trelvo {

std::vector<NeMoHypothesis> Prune(std::vector<NeMoHypothesis> hyps, int32_t k) {
  std::vector<NeMoHypothesis> merged;
  merged.reserve(hyps.size());
  for (NeMoHypothesis &h : hyps) {
    const auto same = std::find_if(merged.begin(), merged.end(),
                                   [&h](const NeMoHypothesis &m) { return m.ys == h.ys; });
    if (same == merged.end()) {
      merged.push_back(std::move(h));
      continue;
    }
    const float score = LogAdd(same->score, h.score);
    if (h.score > same->score) *same = std::move(h);
    same->score = score;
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
