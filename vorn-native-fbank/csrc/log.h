// The feature library's own log line: "file:function:line message" and a line break on
// standard error, the same form as the program's, so that the library needs nothing
// from the program's sources.
#ifndef VORN_NATIVE_FBANK_CSRC_LOG_H_
#define VORN_NATIVE_FBANK_CSRC_LOG_H_

namespace vornfbank {

// Writes one log line built from a printf-style format.
void LogLine(const char *file, const char *function, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace vornfbank

// A log line under a given function name: helpers whose lines belong to the step that
// calls them name that step, not themselves.
#define VORNFBANK_LOG_IN(function, ...) \
  ::vornfbank::LogLine(__FILE__, function, __LINE__, __VA_ARGS__)

#define VORNFBANK_LOG(...) VORNFBANK_LOG_IN(__func__, __VA_ARGS__)

#endif  // VORN_NATIVE_FBANK_CSRC_LOG_H_
