// The recognizer main talks to: built from the whole configuration, it hands out streams
// and decodes a batch of them through the implementation the factory chose.
#ifndef TRELVO_CSRC_OFFLINE_RECOGNIZER_H_
#define TRELVO_CSRC_OFFLINE_RECOGNIZER_H_

#include <cstdint>
#include <memory>

#include "csrc/offline-recognizer-config.h"
#include "csrc/offline-stream.h"

namespace trelvo {

class OfflineRecognizerImpl;

class OfflineRecognizer {
 public:
  explicit OfflineRecognizer(const OfflineRecognizerConfig &config);
  // Uses the given implementation instead of the factory's choice.
  explicit OfflineRecognizer(std::unique_ptr<OfflineRecognizerImpl> impl);
  ~OfflineRecognizer();

  OfflineRecognizer(const OfflineRecognizer &) = delete;
  OfflineRecognizer &operator=(const OfflineRecognizer &) = delete;

  std::unique_ptr<OfflineStream> CreateStream() const;

  // Decodes the n streams in one batch and stores each result in its stream, with the
  // leading blanks of its text removed.
  void DecodeStreams(OfflineStream **ss, int32_t n) const;

 private:
  std::unique_ptr<OfflineRecognizerImpl> impl_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_RECOGNIZER_H_
