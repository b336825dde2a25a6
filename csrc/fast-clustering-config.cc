#include "csrc/fast-clustering-config.h"

#include <sstream>

#include "csrc/log.h"

namespace trelvo {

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
  os << "compute_confidence=" << (compute_confidence ? "True" : "False") << ")";
  return os.str();
}

}  // namespace trelvo
