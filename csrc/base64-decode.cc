#include "csrc/base64-decode.h"

#include "csrc/log.h"

namespace trelvo {

int Ord(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  TRELVO_FATAL("Unknown character %d, %c\n", static_cast<int>(c), c);
}

std::string Base64Decode(const std::string &text) {
  if (text.empty()) TRELVO_FATAL("Empty string!");
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  const size_t n = text.size();
  for (size_t i = 0; i < n; i += 4) {
    if (text[i] == '=') return " ";
    // A group of one character has no second character: it is decoded as if the text's
    // terminating zero byte stood there, which Ord rejects.
    const int first = Ord(text[i]);
    const int second = Ord(i + 1 < n ? text[i + 1] : '\0');
    out.push_back(static_cast<char>(first * 4 + second / 16));
    if (i + 2 < n && text[i + 2] != '=') {
      const int third = Ord(text[i + 2]);
      out.push_back(static_cast<char>((second % 16) * 16 + third / 4));
      if (i + 3 < n && text[i + 3] != '=') {
        out.push_back(static_cast<char>((third % 4) * 64 + Ord(text[i + 3])));
      }
    }
  }
  return out;
}

}  // namespace trelvo
