/*
 * Hands each call to impl_, picked by OfflineRecognizerImpl::Create or passed in; its only own
 * work is trimming each decoded text after a batch.
 */
#include "csrc/offline-recognizer.h"

#include <utility>

#include "csrc/offline-recognizer-impl.h"

namespace trelvo {

OfflineRecognizer::OfflineRecognizer(const OfflineRecognizerConfig &config)
    : impl_(OfflineRecognizerImpl::Create(config)) {}

OfflineRecognizer::OfflineRecognizer(std::unique_ptr<OfflineRecognizerImpl> impl)
    : impl_(std::move(impl)) {}

OfflineRecognizer::~OfflineRecognizer() = default;

std::unique_ptr<OfflineStream> OfflineRecognizer::CreateStream() const {
  return impl_->CreateStream();
}

void OfflineRecognizer::DecodeStreams(OfflineStream **ss, int32_t n) const {
  impl_->DecodeStreams(ss, n);
  for (int32_t i = 0; i < n; ++i) {
    OfflineRecognitionResult r = ss[i]->GetResult();
    // Drops only leading spaces, so "  hi " becomes "hi ". For an all-blank text find_first_not_of
    // gives npos, and erase(0, npos) empties it.
    r.text.erase(0, r.text.find_first_not_of(' '));
    ss[i]->SetResult(r);
  }
}

}  // namespace trelvo
