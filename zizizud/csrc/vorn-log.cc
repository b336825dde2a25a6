/*
 * Composes each log message after its location and level prefix, and at the error level throws the
 * finished text as a std::runtime_error when the logger is destroyed.
 */
#include "zizizud/csrc/vorn-log.h"

#include <exception>
#include <stdexcept>

namespace vornfst {

namespace {

const char *LevelPrefix(int level) {
  switch (level) {
    case kVornInfo:
      return "[I] ";
    case kVornWarning:
      return "[W] ";
    // Unknown levels also get the error prefix, but only kVornError throws.
    default:
      return "[E] ";
  }
}

}  // namespace

VornLogger::VornLogger(const char *file, const char *function, int line, int level)
    : level_(level), uncaught_at_start_(std::uncaught_exceptions()) {
  buffer_ << file << ":" << function << ":" << line << "\n" << LevelPrefix(level);
}

VornLogger::~VornLogger() noexcept(false) {
  if (level_ == kVornError && std::uncaught_exceptions() == uncaught_at_start_) {
    throw std::runtime_error(buffer_.str());
  }
}

}  // namespace vornfst
