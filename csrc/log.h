// The program's log line and fatal exit, shared by both programs.
// A log line is "file:function:line " followed by the message and a line break, on
// standard error. A fatal condition writes its log line, flushes standard output and
// standard error, and ends the process with status -1.
#ifndef TRELVO_CSRC_LOG_H_
#define TRELVO_CSRC_LOG_H_

namespace trelvo {

// Writes one log line built from a printf-style format.
void LogLine(const char *file, const char *function, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// Flushes standard output and standard error and exits with `status`.
[[noreturn]] void FlushAndExit(int status);

// Flushes standard output and standard error and exits with status -1.
[[noreturn]] void FatalExit();

}  // namespace trelvo

#define TRELVO_LOGE(...) ::trelvo::LogLine(__FILE__, __func__, __LINE__, __VA_ARGS__)

// A log line, then the fatal exit.
#define TRELVO_FATAL(...)     \
  do {                        \
    TRELVO_LOGE(__VA_ARGS__); \
    ::trelvo::FatalExit();    \
  } while (0)

#endif  // TRELVO_CSRC_LOG_H_
