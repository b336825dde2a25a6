// Settings of the clustering of speaker embeddings: a known number of speakers or a
// distance threshold, and whether to compute a confidence per embedding.
#ifndef TRELVO_CSRC_FAST_CLUSTERING_CONFIG_H_
#define TRELVO_CSRC_FAST_CLUSTERING_CONFIG_H_

#include <cstdint>
#include <string>

#include "csrc/parse-options.h"

namespace trelvo {

struct FastClusteringConfig {
  int32_t num_clusters = -1;  // > 0: the number of speakers; the threshold is then unused
  float threshold = 0.5f;     // merge distance limit when num_clusters < 1
  bool compute_confidence = false;

  void Register(ParseOptions *po);
  bool Validate() const;
  std::string ToString() const;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_FAST_CLUSTERING_CONFIG_H_
