// Settings of the speaker embedding model: its file, thread count, debug flag (prints the
// model's metadata while loading) and execution provider.
#ifndef TRELVO_CSRC_SPEAKER_EMBEDDING_EXTRACTOR_CONFIG_H_
#define TRELVO_CSRC_SPEAKER_EMBEDDING_EXTRACTOR_CONFIG_H_

#include <cstdint>
#include <string>

#include "csrc/parse-options.h"

namespace trelvo {

struct SpeakerEmbeddingExtractorConfig {
  std::string model;
  int32_t num_threads = 1;
  bool debug = false;
  std::string provider = "cpu";

  void Register(ParseOptions *po);
  bool Validate() const;
  std::string ToString() const;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_SPEAKER_EMBEDDING_EXTRACTOR_CONFIG_H_
