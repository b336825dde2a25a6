/*
 * Groups streams by frame count in one greedy pass over them sorted longest first, then hands each
 * group to the caller's decoder. The first stream of each run is its longest, so k x T is known
 * before each candidate is tried.
 */
#include "csrc/length-batches.h"

#include <algorithm>
#include <numeric>

namespace trelvo {

std::vector<std::vector<int32_t>> LengthBatches(const std::vector<int64_t> &lengths,
                                                const LengthBatchLimits &limits) {
  std::vector<int32_t> order(lengths.size());
  std::iota(order.begin(), order.end(), 0);
  // The sort is stable, so streams of equal length keep ascending index order; empty streams sort
  // after every stream with frames.
  std::stable_sort(order.begin(), order.end(),
                   [&lengths](int32_t a, int32_t b) { return lengths[a] > lengths[b]; });

  std::vector<std::vector<int32_t>> runs;
  size_t next = 0;
  while (next < order.size()) {
    const int64_t longest = lengths[order[next]];
    std::vector<int32_t> run = {order[next++]};
    int64_t real = longest;
    for (; next < order.size(); ++next) {
      const int64_t t = lengths[order[next]];
      // Once only empty streams remain, longest is 0, so padded is 0 and stays within a
      // non-negative cap and the ratio; all empty streams then join one run.
      const auto padded = static_cast<int64_t>(run.size() + 1) * longest;
      // Shorter streams only make both bounds harder to keep: the first refusal ends the run.
      if ((longest > 0 && t == 0) || padded > limits.max_frames ||
          static_cast<double>(padded) > limits.max_padding_ratio * static_cast<double>(real + t)) {
        break;
      }
      run.push_back(order[next]);
      real += t;
    }
    std::sort(run.begin(), run.end());
    runs.push_back(std::move(run));
  }
  return runs;
}

void DecodeInLengthBatches(OfflineStream **ss, int32_t n, const BatchDecoder &decode,
                           const LengthBatchLimits &limits) {
  // std::max keeps a negative n from sizing the vector; such an n gives no runs and no decode
  // call.
  std::vector<int64_t> lengths(std::max(n, 0));
  for (int32_t i = 0; i < n; ++i) lengths[i] = ss[i]->NumFrames();
  std::vector<OfflineStream *> streams;
  for (const std::vector<int32_t> &run : LengthBatches(lengths, limits)) {
    // One vector serves every run, so decode must not keep the pointer past its call, because the
    // next run refills the vector.
    streams.clear();
    for (const int32_t i : run) streams.push_back(ss[i]);
    decode(streams.data(), static_cast<int32_t>(streams.size()));
  }
}

}  // namespace trelvo
