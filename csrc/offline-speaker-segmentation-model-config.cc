/*
 * Registers, checks and prints the segmentation model settings. The pyannote options are
 * registered on the same ParseOptions as the thread count, debug flag and provider, so they all
 * share the caller's prefix.
 */
#include "csrc/offline-speaker-segmentation-model-config.h"

#include <sstream>

#include "csrc/log.h"
#include "csrc/session.h"

namespace trelvo {

void OfflineSpeakerSegmentationModelConfig::Register(ParseOptions *po) {
  pyannote.Register(po);
  po->Register("num-threads", &num_threads, "Number of threads to run the neural network");
  po->Register("debug", &debug, "true to print model information while loading it.");
  po->Register("provider", &provider, "Specify a provider to use: cpu, cuda, coreml");
}

bool OfflineSpeakerSegmentationModelConfig::Validate() const {
  // Zero or negative counts are refused before the upper limit is checked.
  if (num_threads < 1) {
    TRELVO_LOGE("num_threads should be > 0. Given %d", num_threads);
    return false;
  }
  if (!CheckMaxNumThreads("num_threads", num_threads)) return false;
  // An empty path gets its own message here, before `pyannote.Validate` would report a missing
  // file.
  if (pyannote.model.empty()) {
    TRELVO_LOGE("You have to provide at least one speaker segmentation model");
    return false;
  }
  return pyannote.Validate();
}

std::string OfflineSpeakerSegmentationModelConfig::ToString() const {
  std::ostringstream os;
  os << "OfflineSpeakerSegmentationModelConfig(";
  os << "pyannote=" << pyannote.ToString() << ", ";
  os << "num_threads=" << num_threads << ", ";
  // The flag is printed as True or False.
  os << "debug=" << (debug ? "True" : "False") << ", ";
  os << "provider=\"" << provider << "\")";
  return os.str();
}

}  // namespace trelvo
