/*
 * Builds one "file:function:line message" line and writes it to standard error in a single fwrite.
 */
#include "vorn-native-fbank/csrc/log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace vornfbank {

void LogLine(const char *file, const char *function, int line, const char *format, ...) {
  std::string text = std::string(file) + ":" + function + ":" + std::to_string(line) + " ";
  va_list args;
  va_start(args, format);
  va_list copy;
  // The sizing vsnprintf consumes its va_list, so it runs on a copy and keeps args for the write
  // into the string, sized n + 1 for the terminator and then trimmed.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n > 0) {
    const size_t prefix = text.size();
    text.resize(prefix + n + 1);
    std::vsnprintf(&text[prefix], n + 1, format, args);
    text.resize(prefix + n);
  }
  va_end(args);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace vornfbank
