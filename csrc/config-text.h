// The one-line text form of the configuration records: "ClassName(name=value, ...)".
// Every record's ToString builds its fields with these helpers so that strings, bools,
// integers and floats print alike everywhere (main prints the whole tree on start-up).
#ifndef TRELVO_CSRC_CONFIG_TEXT_H_
#define TRELVO_CSRC_CONFIG_TEXT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace trelvo {

// name="value" (no escaping).
std::string Field(const char *name, const std::string &value);
std::string Field(const char *name, const char *value);
// name=True or name=False.
std::string Field(const char *name, bool value);
// name=value in signed decimal.
std::string Field(const char *name, int32_t value);
// name=value with six significant digits in general notation (0.5, -400, 1e-06).
std::string Field(const char *name, float value);
// name=text for a nested record's own text form (no quotes).
std::string NestedField(const char *name, const std::string &text);

// A float in the notation of the text form and of the option defaults.
std::string FloatText(float value);

// "class_name(" + fields joined by ", " + ")".
std::string RecordText(const char *class_name, const std::vector<std::string> &fields);

// "class_name(" + every field followed by ", " (the last one too) + ")".
std::string RecordTextWithTrailingSeparator(const char *class_name,
                                            const std::vector<std::string> &fields);

}  // namespace trelvo

#endif  // TRELVO_CSRC_CONFIG_TEXT_H_
