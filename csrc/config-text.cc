/*
 * Builds a one-line text of a configuration record. Each Field overload renders "name=value"
 * according to its type: strings quoted, bools as True or False, integers in decimal, floats
 * through FloatText. RecordText joins the fields as "Class(a, b)", and NestedField inserts a
 * record's text unquoted.
 */
#include "csrc/config-text.h"

#include <cstdio>

namespace trelvo {

std::string Field(const char *name, const std::string &value) {
  return std::string(name) + "=\"" + value + "\"";
}

// Without this overload a string literal would pick the bool overload, because pointer-to-bool is
// a standard conversion and beats the user-defined conversion to std::string.
std::string Field(const char *name, const char *value) { return Field(name, std::string(value)); }

std::string Field(const char *name, bool value) {
  return std::string(name) + (value ? "=True" : "=False");
}

std::string Field(const char *name, int32_t value) {
  return std::string(name) + "=" + std::to_string(value);
}

std::string Field(const char *name, float value) {
  return std::string(name) + "=" + FloatText(value);
}

std::string NestedField(const char *name, const std::string &text) {
  return std::string(name) + "=" + text;
}

std::string FloatText(float value) {
  char buf[64];
  // %g keeps six significant digits and drops trailing zeros: 0.5f gives "0.5" and 1e-7f gives
  // "1e-07".
  std::snprintf(buf, sizeof(buf), "%g", static_cast<double>(value));
  return buf;
}

std::string RecordText(const char *class_name, const std::vector<std::string> &fields) {
  std::string text = std::string(class_name) + "(";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += ", ";
    text += fields[i];
  }
  return text + ")";
}

// Every field, including the last, is followed by ", ": {"a=1"} gives "C(a=1, )", and no fields
// give "C()".
std::string RecordTextWithTrailingSeparator(const char *class_name,
                                            const std::vector<std::string> &fields) {
  std::string text = std::string(class_name) + "(";
  for (const auto &f : fields) text += f + ", ";
  return text + ")";
}

}  // namespace trelvo
