/*
 * Validation helpers that log one line through TRELVO_LOGE and return false at the first failed
 * condition, or true. Each check returns at its first failure, so at most one line is logged per
 * call. CheckPart holds the shared empty-path and missing-file logic of both halves of
 * CheckEncoderDecoder.
 */
#include "csrc/config-checks.h"

#include <cmath>

#include "csrc/file-utils.h"
#include "csrc/log.h"

namespace trelvo {
namespace {

// `option` forms the flag "--<option>-<part>" of the empty-path message; `name` and `part` label
// the missing-file message.
bool CheckPart(const char *option, const char *name, const char *part, const std::string &path) {
  if (path.empty()) {
    TRELVO_LOGE("Please provide --%s-%s", option, part);
    return false;
  }
  if (!FileExists(path)) {
    TRELVO_LOGE("%s %s file '%s' does not exist", name, part, path.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool CheckEncoderDecoder(const char *option, const char *name, const std::string &encoder,
                         const std::string &decoder) {
  // && stops after a failed encoder check, so the decoder is not checked or reported then.
  return CheckPart(option, name, "encoder", encoder) && CheckPart(option, name, "decoder", decoder);
}

bool CheckRequiredFile(const char *option, const std::string &path) {
  if (path.empty()) {
    TRELVO_LOGE("--%s is required", option);
    return false;
  }
  if (!FileExists(path)) {
    TRELVO_LOGE("--%s: '%s' does not exist", option, path.c_str());
    return false;
  }
  return true;
}

bool CheckTokenizerFiles(const char *option, const std::string &dir,
                         const std::vector<std::string> &files) {
  if (dir.empty()) {
    TRELVO_LOGE("--%s is required", option);
    return false;
  }
  // Files are checked in the given order; only the first missing one is reported.
  for (const auto &f : files) {
    if (!FileExists(dir + "/" + f)) {
      TRELVO_LOGE("'%s/%s' does not exist. Please check --%s", dir.c_str(), f.c_str(), option);
      return false;
    }
  }
  return true;
}

bool CheckSampling(const char *prefix, float temperature, float top_p) {
  // An infinite temperature would make every token equally likely, a NaN one no token.
  if (!std::isfinite(temperature)) {
    TRELVO_LOGE("--%s-temperature should be a finite number. Given: %f", prefix, temperature);
    return false;
  }
  // Zero passes, and so does any finite positive temperature.
  if (!(temperature >= 0)) {
    TRELVO_LOGE("--%s-temperature should be >= 0.0. Given: %f", prefix, temperature);
    return false;
  }
  // The comparisons are false for NaN, so a NaN top_p is rejected; 0 and 1 are allowed.
  if (!(top_p >= 0 && top_p <= 1)) {
    TRELVO_LOGE("--%s-top-p should be in [0.0, 1.0]. Given: %f", prefix, top_p);
    return false;
  }
  return true;
}

bool CheckPositive(const char *option, int value) {
  // Zero is rejected as well as negatives.
  if (value <= 0) {
    TRELVO_LOGE("--%s should be > 0. Given: %d", option, value);
    return false;
  }
  return true;
}

}  // namespace trelvo
