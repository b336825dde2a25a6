/*
 * Registers the clustering options with ParseOptions, checks that a stopping rule is set, and
 * prints the settings.
 */
#include "csrc/fast-clustering-config.h"

#include <sstream>

#include "csrc/log.h"

namespace trelvo {

void FastClusteringConfig::Register(ParseOptions *po) {
  po->Register("num-clusters", &num_clusters,
               "Number of cluster. If greater than 0, then cluster threshold is ignored. Please "
               "provide it if you know the actual number of clusters in advance.");
  po->Register("cluster-threshold", &threshold,
               "If num_clusters is not specified, then it specifies the distance threshold for "
               "clustering. smaller value -> more clusters. larger value -> fewer clusters");
  po->Register("compute-confidence", &compute_confidence,
               "True to compute confidence value for each clustered embedding and surface for "
               "every diarization segment.");
}

// Validation fails only when both stopping rules are off: num_clusters below 1 and a negative
// threshold. The default threshold 0.5 passes, and so does a threshold of exactly 0.
bool FastClusteringConfig::Validate() const {
  if (num_clusters < 1 && threshold < 0) {
    TRELVO_LOGE("Please provide either num_clusters or threshold");
    return false;
  }
  return true;
}

std::string FastClusteringConfig::ToString() const {
  std::ostringstream os;
  os << "FastClusteringConfig(";
  os << "num_clusters=" << num_clusters << ", ";
  os << "threshold=" << threshold << ", ";
  // Booleans print as True or False rather than 1 or 0.
  os << "compute_confidence=" << (compute_confidence ? "True" : "False") << ")";
  return os.str();
}

}  // namespace trelvo
