/*
 * Formats log lines with two vsnprintf passes, and sends every fatal exit through FlushAndExit,
 * which runs any installed handler before calling std::exit.
 */
#include "csrc/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

namespace trelvo {

void LogLine(const char *file, const char *function, int line, const char *format, ...) {
  std::string text = std::string(file) + ":" + function + ":" + std::to_string(line) + " ";
  va_list args;
  va_start(args, format);
  va_list copy;
  // The measuring pass uses up its va_list, so it runs on a copy and the writing pass uses the
  // original args.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n > 0) {
    const size_t prefix = text.size();
    // The extra byte makes room for vsnprintf's terminating null, which is trimmed off afterwards.
    text.resize(prefix + n + 1);
    std::vsnprintf(&text[prefix], n + 1, format, args);
    text.resize(prefix + n);
  }
  va_end(args);
  text += '\n';
  // One write keeps the line whole when other output interleaves with it.
  std::fwrite(text.data(), 1, text.size(), stderr);
}

namespace {

// This handler is shared by the whole process; null means FlushAndExit goes straight to std::exit.
ExitHandler exit_handler = nullptr;

}  // namespace

void SetExitHandler(ExitHandler handler) { exit_handler = handler; }

void FlushAndExit(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  if (exit_handler != nullptr) exit_handler(status);
  std::exit(status);
}

void FatalExit() { FlushAndExit(-1); }

int RunCatchingExceptions(int (*run)(int, char **), int argc, char **argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception &e) {
    TRELVO_LOGE_IN("main", "Caught exception: %s", e.what());
  } catch (...) {
    TRELVO_LOGE_IN("main", "Caught an unknown exception");
  }
  // Reached only after an exception is caught; a normal run returns from inside the try block.
  FatalExit();
}

}  // namespace trelvo
