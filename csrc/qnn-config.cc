/*
 * Registers, validates and prints the QNN settings and holds the validation helpers that the
 * model-family records share. ValidateQnnNetworks runs the checks in a fixed order: it first
 * counts the context binaries, then checks the model libraries when the binaries cannot all be
 * loaded, then checks the ".bin" suffix and finally calls QnnConfig::Validate.
 * CheckModelUnlessContextBinary and CheckQnnModel are the first and last checks of the
 * single-model records. AppendQnnField and CtcModelWithQnnText print the QNN part only when a
 * backend library is set.
 */
#include "csrc/qnn-config.h"

#include "csrc/config-text.h"
#include "csrc/file-utils.h"
#include "csrc/log.h"
#include "csrc/parse-options.h"
#include "csrc/text-utils.h"

namespace trelvo {

void QnnConfig::Register(ParseOptions *po) {
  po->Register("qnn-backend-lib", &backend_lib,
               "Path to libQnnHtp.so Used only when provider is qnn.Leave it empty if you don't "
               "use qnn");
  po->Register("qnn-context-binary", &context_binary,
               "Path to model.bin. Used only when provider is qnn. If it exists, libmodel.so is "
               "ignored. For models with multiple QNN components, you can provide multiple "
               "context binaries separated by commas. If a specified file does not exist, a "
               "context binary is saved there so that it is loaded the next time you run it. "
               "You can leave it empty if you don't use qnn");
  po->Register("qnn-system-lib", &system_lib,
               "Required and used only when --qnn-context-binary is not empty and exists. You "
               "can leave it empty if you don't use qnn.");
  po->Register("qnn-htp-perf-mode", &htp_perf_mode,
               "True to pin the Qualcomm HTP to max clocks (DCVS v3 and RPC polling). Off by "
               "default. Used only when provider is qnn.");
}

bool QnnConfig::Validate() const {
  // A backend library is the one setting that is always required. Callers reach Validate only on
  // paths that treat the model as a QNN model.
  if (backend_lib.empty()) {
    TRELVO_LOGE("Please provide path to libQnnHtp.so if you use qnn");
    return false;
  }
  // With no context binary, the system library is never needed.
  if (context_binary.empty()) return true;

  std::vector<std::string> binaries;
  SplitStringToVector(context_binary, ",", true, &binaries);
  // Only the first listed binary that exists decides the result. With "a.bin,b.bin" where only
  // b.bin exists, the system library is required. When none exist, the help text says they are
  // saved on first run, so no system library is needed yet.
  for (const auto &b : binaries) {
    if (!FileExists(b)) continue;
    if (system_lib.empty()) {
      TRELVO_LOGE("Please provide --qnn-system-lib when you provide --qnn-context-binary");
      return false;
    }
    return true;
  }
  return true;
}

std::string QnnConfig::ToString() const {
  return RecordText("QnnConfig",
                    {Field("backend_lib", backend_lib), Field("context_binary", context_binary),
                     Field("system_lib", system_lib), Field("htp_perf_mode", htp_perf_mode)});
}

bool ValidateQnnContextBinaries(const std::string &context_binary, int count, const char *family,
                                const char *detail, std::vector<std::string> *binaries) {
  // Clearing first means an empty context_binary leaves `binaries` empty, which
  // ValidateQnnNetworks reads as "no binaries".
  binaries->clear();
  if (context_binary.empty()) return true;
  // Empty pieces are dropped, so "e.bin,,d.bin" counts as 2, not 3.
  SplitStringToVector(context_binary, ",", true, binaries);
  // Each network needs exactly one binary, so for three networks "e.bin,d.bin" fails.
  if (static_cast<int>(binaries->size()) != count) {
    TRELVO_LOGE(
        "For %s with QNN, you should provide %d context binaries separated by commas%s. "
        "Given '%s'",
        family, count, detail, context_binary.c_str());
    return false;
  }
  return true;
}

namespace {

bool AllExist(const std::vector<std::string> &files) {
  for (const auto &f : files) {
    if (!FileExists(f)) return false;
  }
  return true;
}

// The model libraries must all be *.so files and exist when the context binaries cannot
// be used.
bool ValidateQnnLibraries(const char *family, const char *short_name,
                          const std::vector<std::pair<std::string, std::string>> &networks) {
  // Every path is checked for the suffix before any message is printed, so the single message
  // lists all roles and paths together.
  bool all_so = true;
  std::string roles, given;
  for (const auto &[role, path] : networks) {
    all_so = all_so && EndsWith(path, ".so");
    // With roles encoder and decoder, this builds "encoder/decoder" and "encoder: '...', decoder:
    // '...'".
    roles += (roles.empty() ? "" : "/") + role;
    given += (given.empty() ? "" : ", ") + role + ": '" + path + "'";
  }
  if (!all_so) {
    TRELVO_LOGE("For %s with QNN, %s should be *.so when context binaries are missing. Given %s",
                family, roles.c_str(), given.c_str());
    return false;
  }
  // Existence is checked only after all suffixes pass.
  return CheckNetworkFiles(short_name, networks);
}

}  // namespace

bool CheckNetworkFiles(const char *short_name,
                       const std::vector<std::pair<std::string, std::string>> &networks) {
  // Stops at the first missing file in the order given, so only that one is reported.
  for (const auto &[role, path] : networks) {
    if (!FileExists(path)) {
      TRELVO_LOGE("%s %s: '%s' does not exist", short_name, role.c_str(), path.c_str());
      return false;
    }
  }
  return true;
}

bool ValidateQnnNetworks(const QnnConfig &qnn, const char *family, const char *short_name,
                         const char *detail,
                         const std::vector<std::pair<std::string, std::string>> &networks) {
  std::vector<std::string> binaries;
  if (!ValidateQnnContextBinaries(qnn.context_binary, static_cast<int>(networks.size()), family,
                                  detail, &binaries)) {
    return false;
  }
  // The model libraries matter only when there are no binaries or some binary is still missing. If
  // every listed binary exists, the .so paths are not checked at all.
  if ((binaries.empty() || !AllExist(binaries)) &&
      !ValidateQnnLibraries(family, short_name, networks)) {
    return false;
  }
  // The suffix is checked only on binaries that exist. A path that does not exist yet is where a
  // binary would be saved, so its name is not checked.
  for (const auto &b : binaries) {
    if (FileExists(b) && !EndsWith(b, ".bin")) {
      TRELVO_LOGE("QNN context binary should end with .bin. Given '%s'", b.c_str());
      return false;
    }
  }
  return qnn.Validate();
}

bool CheckModelUnlessContextBinary(const std::string &model, const QnnConfig &qnn,
                                   const char *provide_message, const char *missing_prefix) {
  // A context binary takes the place of the model, so neither emptiness nor existence of `model`
  // is checked in that case.
  if (!qnn.context_binary.empty()) return true;
  if (model.empty()) {
    TRELVO_LOGE("%s", provide_message);
    return false;
  }
  if (!FileExists(model)) {
    TRELVO_LOGE("%s'%s' does not exist", missing_prefix, model.c_str());
    return false;
  }
  return true;
}

bool CheckQnnModel(const std::string &model, const QnnConfig &qnn) {
  // The whole comma-separated string is passed to FileExists here without splitting, so this check
  // only holds for a single path.
  if (model.empty() && !qnn.context_binary.empty() && !FileExists(qnn.context_binary)) {
    TRELVO_LOGE("Model is empty, but you provide a context binary that does not exist");
    return false;
  }
  // Any other non-empty model, for example a .onnx file, skips the QNN checks and passes.
  if (model.empty() || EndsWith(model, ".so") || EndsWith(model, ".bin")) {
    return qnn.Validate();
  }
  return true;
}

void AppendQnnField(const QnnConfig &qnn, std::vector<std::string> *fields) {
  // With no backend set, the record prints nothing about QNN.
  if (!qnn.backend_lib.empty()) fields->push_back(NestedField("qnn_config", qnn.ToString()));
}

// For "Cls" with model "m", this gives a plain record with one field when no backend is set;
// otherwise the trailing-separator form ends with ", " before the closing parenthesis.
std::string CtcModelWithQnnText(const char *class_name, const std::string &model,
                                const QnnConfig &qnn) {
  std::vector<std::string> fields = {Field("model", model)};
  AppendQnnField(qnn, &fields);
  // The QNN part, when printed, is followed by ", " too.
  return fields.size() == 1 ? RecordText(class_name, fields)
                            : RecordTextWithTrailingSeparator(class_name, fields);
}

}  // namespace trelvo
