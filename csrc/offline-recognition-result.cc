#include "csrc/offline-recognition-result.h"

#include <cmath>
#include <cstdio>

#include "csrc/text-utils.h"

namespace trelvo {
namespace {

// A JSON string literal of `s`; bytes outside well-formed UTF-8 become U+FFFD.
std::string Quote(const std::string &s) { return EscapeJsonString(Utf32ToUtf8(Utf8ToUtf32(s))); }

// A token: a single byte of 0x80 or above prints as "<0xHH>", every other token as text.
std::string QuoteToken(const std::string &t) {
  if (t.size() == 1 && static_cast<unsigned char>(t[0]) >= 0x80) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "\"<0x%02X>\"", static_cast<unsigned char>(t[0]));
    return buf;
  }
  return Quote(t);
}

// Fixed notation with `decimals` digits after the point; JSON has no infinity or NaN, so
// those print as null.
std::string Fixed(float x, int decimals) {
  if (!std::isfinite(x)) return "null";
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%.*f", decimals, static_cast<double>(x));
  return buf;
}

// "[" + the rendered elements joined by ", " + "]".
template <typename T, typename Render>
std::string Array(const std::vector<T> &values, Render render) {
  std::string text = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ", ";
    text += render(values[i]);
  }
  return text + "]";
}

std::string F2(float x) { return Fixed(x, 2); }
std::string F6(float x) { return Fixed(x, 6); }

std::string LangProbText(const LangProb &p) {
  return "{\"lang\": " + Quote(p.lang) + ", \"prob\": " + F6(p.prob) + "}";
}

}  // namespace

std::string OfflineRecognitionResult::AsJsonString() const {
  std::string json = "{\"lang\": " + Quote(lang) + ", ";
  json += "\"lang_probs\": " + Array(lang_probs, LangProbText) + ", ";
  json += "\"emotion\": " + Quote(emotion) + ", ";
  json += "\"event\": " + Quote(event) + ", ";
  json += "\"text\": " + Quote(text) + ", ";
  json += "\"timestamps\": " + Array(timestamps, F2) + ", ";
  json += "\"durations\": " + Array(durations, F2) + ", ";
  json += "\"tokens\":" + Array(tokens, QuoteToken) + ", ";
  json += "\"ys_log_probs\": " + Array(ys_log_probs, F6) + ", ";
  json += "\"words\": " + Array(words, [](int32_t w) { return std::to_string(w); });
  if (!segment_timestamps.empty()) {
    json += ", \"segment_timestamps\": " + Array(segment_timestamps, F2);
    json += ", \"segment_durations\": " + Array(segment_durations, F2);
    json += ", \"segment_texts\": " + Array(segment_texts, Quote);
  }
  return json + "}";
}

}  // namespace trelvo
