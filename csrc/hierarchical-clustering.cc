#include "csrc/hierarchical-clustering.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace trelvo {
namespace {

// Entry (i, j) of a condensed array of n observations, i != j, through one offset per row:
// (i, j) with i < j lies at row_[i] + j.
class CondensedRows {
 public:
  CondensedRows(int32_t n, double *d) : row_(n), d_(d) {
    for (int32_t i = 0; i < n; ++i) row_[i] = CondensedIndex(n, i, i + 1) - (i + 1);
  }
  // For i < j only.
  double &At(int32_t i, int32_t j) const { return d_[row_[i] + j]; }
  double &Get(int32_t i, int32_t j) const { return i < j ? At(i, j) : At(j, i); }

 private:
  std::vector<int64_t> row_;
  double *d_;
};

struct Step {
  int32_t a;  // the representative that leaves
  int32_t b;  // the representative of the union
  double height;
};

// Disjoint sets over `size` nodes with path halving.
class UnionFind {
 public:
  explicit UnionFind(int32_t size) : parent_(size) { std::iota(parent_.begin(), parent_.end(), 0); }
  int32_t Find(int32_t x) {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }
  void Attach(int32_t child, int32_t root) { parent_[child] = root; }

 private:
  std::vector<int32_t> parent_;
};

// How many clusters ahead a scan asks for the distance it will read: the entries of one
// column lie a row apart each, so each is a cache miss of its own, and asking early lets
// the misses overlap.
constexpr size_t kFetchAhead = 16;

// The nearest active cluster to x, starting from `best` (-1 for none) at `best_d`, in
// increasing order of index with ties kept. `active` is sorted and holds x.
void ScanNearest(const CondensedRows &rows, const std::vector<int32_t> &active, int32_t x,
                 int32_t *best, double *best_d) {
  const size_t split = std::lower_bound(active.begin(), active.end(), x) - active.begin();
  auto consider = [best, best_d](int32_t i, double v) {
    if (*best < 0 || v < *best_d) {
      *best = i;
      *best_d = v;
    }
  };
  for (size_t k = 0; k < split; ++k) {
    if (k + kFetchAhead < split) __builtin_prefetch(&rows.At(active[k + kFetchAhead], x));
    consider(active[k], rows.At(active[k], x));
  }
  for (size_t k = split + 1; k < active.size(); ++k) consider(active[k], rows.At(x, active[k]));
}

// Merges by the nearest-neighbour chain. Complete linkage is reducible, so the chain
// stays valid across merges; on equal distances the previous chain element is kept,
// which makes the chain distances strictly decrease and the walk finite.
std::vector<Step> NearestNeighbourChain(int32_t n, double *d) {
  const CondensedRows rows(n, d);
  std::vector<Step> steps;
  steps.reserve(n - 1);
  // The clusters still taking part, in increasing order.
  std::vector<int32_t> active(n);
  std::iota(active.begin(), active.end(), 0);
  std::vector<int32_t> chain;
  while (static_cast<int32_t>(steps.size()) < n - 1) {
    if (chain.empty()) chain.push_back(active.front());
    const int32_t x = chain.back();
    const int32_t prev = chain.size() >= 2 ? chain[chain.size() - 2] : -1;
    int32_t best = prev;
    double best_d = prev >= 0 ? rows.Get(x, prev) : 0;
    ScanNearest(rows, active, x, &best, &best_d);
    if (best != prev) {
      chain.push_back(best);
      continue;
    }
    chain.resize(chain.size() - 2);
    const int32_t a = std::min(x, prev);
    const int32_t b = std::max(x, prev);
    steps.push_back({a, b, best_d});
    active.erase(std::lower_bound(active.begin(), active.end(), a));
    for (size_t k = 0; k < active.size(); ++k) {
      if (k + kFetchAhead < active.size()) {
        const int32_t ahead = active[k + kFetchAhead];
        __builtin_prefetch(&rows.Get(ahead, a));
        __builtin_prefetch(&rows.Get(ahead, b), 1);
      }
      const int32_t i = active[k];
      if (i != b) rows.Get(i, b) = std::max(rows.Get(i, a), rows.Get(i, b));
    }
  }
  return steps;
}

int32_t RCode(int32_t node, int32_t n) { return node < n ? -(node + 1) : node - n + 1; }

}  // namespace

Dendrogram CompleteLinkage(int32_t n, double *distances) {
  Dendrogram tree;
  if (n < 2) return tree;
  const int64_t size = CondensedIndex(n, n - 2, n - 1) + 1;
  if (std::any_of(distances, distances + size, [](double v) { return std::isnan(v); })) {
    throw NanDistanceError();
  }
  std::vector<Step> steps = NearestNeighbourChain(n, distances);
  std::stable_sort(steps.begin(), steps.end(),
                   [](const Step &x, const Step &y) { return x.height < y.height; });

  // Nodes 0 .. n - 1 are observations, node n + s is the cluster of step s.
  UnionFind nodes(2 * n - 1);
  tree.merge.reserve(n - 1);
  tree.height.reserve(n - 1);
  for (int32_t s = 0; s < n - 1; ++s) {
    int32_t x = nodes.Find(steps[s].a);
    int32_t y = nodes.Find(steps[s].b);
    nodes.Attach(x, n + s);
    nodes.Attach(y, n + s);
    if (x > y) std::swap(x, y);
    tree.merge.push_back({RCode(x, n), RCode(y, n)});
    tree.height.push_back(steps[s].height);
  }
  return tree;
}

std::vector<int32_t> CutTree(const Dendrogram &tree, int32_t n, int32_t k) {
  std::vector<int32_t> labels(std::max(n, 0), 0);
  if (k <= 1 || k > n) return labels;
  // One observation of every cluster formed so far stands for it.
  std::vector<int32_t> member(n - k);
  auto observation = [&member](int32_t code) { return code < 0 ? -code - 1 : member[code - 1]; };
  UnionFind sets(n);
  for (int32_t s = 0; s < n - k; ++s) {
    const int32_t x = observation(tree.merge[s][0]);
    const int32_t y = observation(tree.merge[s][1]);
    sets.Attach(sets.Find(x), sets.Find(y));
    member[s] = y;
  }
  std::vector<int32_t> label_of_root(n, -1);
  int32_t next_label = 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t &label = label_of_root[sets.Find(i)];
    if (label < 0) label = next_label++;
    labels[i] = label;
  }
  return labels;
}

}  // namespace trelvo
