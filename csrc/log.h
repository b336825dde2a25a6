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

// What FlushAndExit does after flushing. The programs keep the default, which ends the
// process; a fuzz target, for which a fatal input is an expected outcome, installs once,
// before any work, a handler that throws, so that one input ends and the next one runs.
// A handler that returns is followed by the default.
using ExitHandler = void (*)(int status);
void SetExitHandler(ExitHandler handler);

// Flushes standard output and standard error and exits with status -1.
[[noreturn]] void FatalExit();

// The body of a program's main: returns `run(argc, argv)`. An exception that escapes
// `run` (from ONNX Runtime, the feature library or the FST layer) would end the process
// through std::terminate; it is logged instead as one line "Caught exception: ..." under
// the function main, and the process ends with status -1.
int RunCatchingExceptions(int (*run)(int, char **), int argc, char **argv);

}  // namespace trelvo

// A log line under a given function name: helpers whose lines belong to the step that
// calls them (a model's set-up, the recognizer factory) name that step, not themselves.
#define TRELVO_LOGE_IN(function, ...) ::trelvo::LogLine(__FILE__, function, __LINE__, __VA_ARGS__)

// A log line under a given function name, then the fatal exit.
#define TRELVO_FATAL_IN(function, ...)     \
  do {                                     \
    TRELVO_LOGE_IN(function, __VA_ARGS__); \
    ::trelvo::FatalExit();                 \
  } while (0)

#define TRELVO_LOGE(...) TRELVO_LOGE_IN(__func__, __VA_ARGS__)

// A log line, then the fatal exit.
#define TRELVO_FATAL(...) TRELVO_FATAL_IN(__func__, __VA_ARGS__)

#endif  // TRELVO_CSRC_LOG_H_
