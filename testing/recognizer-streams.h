// For the tests of the recognizer implementations: streams fed with samples or tones and
// per-stream options, one DecodeStreams call over several streams with what it logged,
// and an earlier result that shows whether decoding touched a stream.
#ifndef TRELVO_TESTING_RECOGNIZER_STREAMS_H_
#define TRELVO_TESTING_RECOGNIZER_STREAMS_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "csrc/offline-recognizer-impl.h"
#include "testing/test-utils.h"

namespace trelvo::testing {

using Streams = std::vector<std::unique_ptr<OfflineStream>>;

inline std::unique_ptr<OfflineStream> NewStream(
    const OfflineRecognizerImpl &r, const std::vector<float> &samples, int32_t rate = 16000,
    const std::map<std::string, std::string> &options = {}) {
  auto s = r.CreateStream();
  for (const auto &[key, value] : options) s->SetOption(key, value);
  s->AcceptWaveform(rate, samples.data(), static_cast<int32_t>(samples.size()));
  return s;
}

inline std::unique_ptr<OfflineStream> NewStream(
    const OfflineRecognizerImpl &r, const Tones &tones, int32_t rate = 16000,
    const std::map<std::string, std::string> &options = {}) {
  return NewStream(r, ToneSequence(rate, tones), rate, options);
}

// Decodes all `streams` in one call; returns what was logged meanwhile.
inline std::string DecodeAndCaptureLog(const OfflineRecognizerImpl &r,
                                       std::vector<OfflineStream *> streams) {
  ::testing::internal::CaptureStderr();
  r.DecodeStreams(streams.data(), static_cast<int32_t>(streams.size()));
  return ::testing::internal::GetCapturedStderr();
}

inline std::string DecodeAndCaptureLog(const OfflineRecognizerImpl &r,
                                       std::initializer_list<OfflineStream *> streams) {
  return DecodeAndCaptureLog(r, std::vector<OfflineStream *>(streams));
}

inline std::string DecodeAndCaptureLog(const OfflineRecognizerImpl &r, const Streams &streams) {
  std::vector<OfflineStream *> ss;
  for (const auto &s : streams) ss.push_back(s.get());
  return DecodeAndCaptureLog(r, std::move(ss));
}

// Gives `s` a result with the text "earlier".
inline void SetEarlierResult(OfflineStream *s) {
  OfflineRecognitionResult earlier;
  earlier.text = "earlier";
  s->SetResult(earlier);
}

}  // namespace trelvo::testing

#endif  // TRELVO_TESTING_RECOGNIZER_STREAMS_H_
