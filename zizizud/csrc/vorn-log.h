// Log messages of the vornfst layer. A message is composed behind a location line
// ("file:function:line") and a level prefix ("[I] ", "[W] ", "[E] "). Only the error
// level has an effect: when the logger ends it raises a std::runtime_error carrying the
// composed text. Information and warning messages are composed and discarded.
#ifndef ZIZIZUD_CSRC_VORN_LOG_H_
#define ZIZIZUD_CSRC_VORN_LOG_H_

#include <sstream>
#include <string>

namespace vornfst {

enum VornLogLevel { kVornInfo = 0, kVornWarning = 1, kVornError = 2 };

class VornLogger {
 public:
  VornLogger(const char *file, const char *function, int line, int level);
  // Raises the composed text at the error level (unless an exception is already
  // propagating, which would end the process).
  ~VornLogger() noexcept(false);

  VornLogger(const VornLogger &) = delete;
  VornLogger &operator=(const VornLogger &) = delete;

  template <typename T>
  VornLogger &operator<<(const T &value) {
    buffer_ << value;
    return *this;
  }

 private:
  std::ostringstream buffer_;
  int level_;
  int uncaught_at_start_;
};

}  // namespace vornfst

#define VORN_LOG ::vornfst::VornLogger(__FILE__, __func__, __LINE__, ::vornfst::kVornInfo)
#define VORN_WARN ::vornfst::VornLogger(__FILE__, __func__, __LINE__, ::vornfst::kVornWarning)
#define VORN_ERR ::vornfst::VornLogger(__FILE__, __func__, __LINE__, ::vornfst::kVornError)

// A failed check raises "Check failed!\nx: " followed by the condition's text.
#define VORN_ASSERT(cond)           \
  do {                              \
    if (!(cond))                    \
      VORN_ERR << "Check failed!\n" \
               << "x: " << #cond;   \
  } while (0)

#endif  // ZIZIZUD_CSRC_VORN_LOG_H_
