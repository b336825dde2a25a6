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

#define VORNFBANK_LOG(...) ::vornfbank::LogLine(__FILE__, __func__, __LINE__, __VA_ARGS__)

#endif  // VORN_NATIVE_FBANK_CSRC_LOG_H_
