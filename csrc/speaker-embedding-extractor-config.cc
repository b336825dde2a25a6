/*
 * Registers the four embedding model settings as command-line options and checks that a model path
 * is given, its file exists and the thread count is accepted. It also renders the settings as one
 * keyword-style line.
 */
#include "csrc/speaker-embedding-extractor-config.h"

#include <sstream>

#include "csrc/file-utils.h"
#include "csrc/log.h"
#include "csrc/session.h"

namespace trelvo {

void SpeakerEmbeddingExtractorConfig::Register(ParseOptions *po) {
  // Options use hyphens while ToString prints the underscore field names.
  po->Register("model", &model, "Path to the speaker embedding model.");
  po->Register("num-threads", &num_threads, "Number of threads to run the neural network");
  po->Register("debug", &debug, "true to print model information while loading it.");
  po->Register("provider", &provider, "Specify a provider to use: cpu, cuda, coreml");
}

bool SpeakerEmbeddingExtractorConfig::Validate() const {
  if (model.empty()) {
    TRELVO_LOGE("Please provide a speaker embedding extractor model");
    return false;
  }
  if (!FileExists(model)) {
    TRELVO_LOGE("speaker embedding extractor model: '%s' does not exist", model.c_str());
    return false;
  }
  // The thread check runs only once both model checks pass, and its result is the final answer.
  return CheckMaxNumThreads("num_threads", num_threads);
}

std::string SpeakerEmbeddingExtractorConfig::ToString() const {
  std::ostringstream os;
  os << "SpeakerEmbeddingExtractorConfig(";
  os << "model=\"" << model << "\", ";
  os << "num_threads=" << num_threads << ", ";
  os << "debug=" << (debug ? "True" : "False") << ", ";
  os << "provider=\"" << provider << "\")";
  return os.str();
}

}  // namespace trelvo
