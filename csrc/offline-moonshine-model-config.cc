/*
 * Registers, validates and prints the Moonshine model paths. Validate picks one of two checks. It
 * uses the QNN check when UsesQnn sees a .so encoder or decoder or a context binary, and the ONNX
 * check otherwise. The ONNX check tells v1 from v2 by whether merged_decoder is set. Each check
 * logs the first problem it meets and returns false at once, so only one error is reported per
 * call.
 */
#include "csrc/offline-moonshine-model-config.h"

#include <vector>

#include "csrc/config-text.h"
#include "csrc/file-utils.h"
#include "csrc/log.h"
#include "csrc/parse-options.h"
#include "csrc/text-utils.h"

namespace trelvo {
namespace {

// `path` must be set (else `missing_option`) and exist (else "<name> file '...' does not
// exist").
bool CheckMoonshineFile(const std::string &path, const char *missing_option, const char *name) {
  // An unset path logs the caller's own hint, for example the option to pass, rather than a
  // file-not-found message.
  if (path.empty()) {
    TRELVO_LOGE("%s", missing_option);
    return false;
  }
  if (!FileExists(path)) {
    TRELVO_LOGE("%s file '%s' does not exist", name, path.c_str());
    return false;
  }
  return true;
}

// A file that the second generation does not use must be left empty.
bool CheckUnusedInV2(const std::string &path, const char *what) {
  if (!path.empty()) {
    TRELVO_LOGE("Please don't provide %s for moonshine v2", what);
    return false;
  }
  return true;
}

}  // namespace

bool OfflineMoonshineModelConfig::UsesQnn() const {
  // One .so suffix is enough. For example, encoder "a.onnx" with decoder "b.so" still takes the
  // QNN path, and so does a set context binary with two ONNX paths.
  return EndsWith(encoder, ".so") || EndsWith(decoder, ".so") || !qnn_config.context_binary.empty();
}

void OfflineMoonshineModelConfig::Register(ParseOptions *po) {
  po->Register("moonshine-preprocessor", &preprocessor,
               "Path to onnx preprocessor of moonshine v1, e.g., preprocess.onnx");
  po->Register("moonshine-encoder", &encoder,
               "Path to moonshine encoder. Can be an ONNX model (v1 or v2) or a QNN model "
               "library (*.so) when no context binary is provided.");
  po->Register("moonshine-uncached-decoder", &uncached_decoder,
               "Path to onnx uncached_decoder of moonshine v1, e.g., uncached_decode.onnx");
  po->Register("moonshine-cached-decoder", &cached_decoder,
               "Path to onnx cached_decoder of moonshine v1, e.g., cached_decode.onnx");
  po->Register("moonshine-merged-decoder", &merged_decoder,
               "Path to moonshine v2 merged decoder ONNX model (decoder_model_merged.onnx).");
  po->Register("moonshine-decoder", &decoder,
               "Path to moonshine decoder for QNN. Can be a model library (*.so) when no "
               "context binary is provided.");
  // The QNN settings are registered through a ParseOptions built over po with the name
  // "moonshine".
  ParseOptions qnn("moonshine", po);
  qnn_config.Register(&qnn);
}

bool OfflineMoonshineModelConfig::Validate() const {
  return UsesQnn() ? ValidateQnn() : ValidateOnnx();
}

bool OfflineMoonshineModelConfig::ValidateQnn() const {
  std::vector<std::string> binaries;
  // The helper fills `binaries`. They are used below only when exactly two came back, the
  // encoder's at index 0 and the decoder's at index 1.
  if (!ValidateQnnContextBinaries(qnn_config.context_binary, 2, "moonshine", " (encoder,decoder)",
                                  &binaries) ||
      !qnn_config.Validate()) {
    return false;
  }
  const bool has_binaries = binaries.size() == 2;
  // Each network needs either an existing context binary or a path of its own. A set path is not
  // checked for existence here: with no binaries and encoder "x.so", this check passes.
  if (!((has_binaries && FileExists(binaries[0])) || !encoder.empty())) {
    TRELVO_LOGE("Please provide --moonshine-encoder or encoder context binary");
    return false;
  }
  if (!((has_binaries && FileExists(binaries[1])) || !decoder.empty())) {
    TRELVO_LOGE("Please provide --moonshine-decoder or decoder context binary");
    return false;
  }
  return true;
}

bool OfflineMoonshineModelConfig::ValidateOnnx() const {
  if (!CheckMoonshineFile(encoder, "Please provide --moonshine-encoder", "moonshine encoder")) {
    return false;
  }
  // A set merged_decoder selects v2, which then refuses the three v1-only files. The empty
  // missing_option is never logged, because merged_decoder is known to be non-empty here.
  if (!merged_decoder.empty()) {
    return CheckUnusedInV2(preprocessor, "preprocessor") &&
           CheckUnusedInV2(uncached_decoder, "uncached decoder") &&
           CheckUnusedInV2(cached_decoder, "cached decoder") &&
           CheckMoonshineFile(merged_decoder, "", "moonshine v2 merged_decoder decoder");
  }
  // v1 needs all three of its files. The && chain stops at the first failure.
  return CheckMoonshineFile(
             preprocessor,
             "Please provide --moonshine-preprocessor for v1 or --moonshine-merged-decoder for v2",
             "moonshine preprocessor") &&
         CheckMoonshineFile(uncached_decoder, "Please provide --moonshine-uncached-decoder for v1",
                            "moonshine uncached decoder") &&
         CheckMoonshineFile(cached_decoder, "Please provide --moonshine-cached-decoder for v1",
                            "moonshine cached decoder");
}

std::string OfflineMoonshineModelConfig::ToString() const {
  std::vector<std::string> fields = {
      Field("preprocessor", preprocessor),         Field("encoder", encoder),
      Field("uncached_decoder", uncached_decoder), Field("cached_decoder", cached_decoder),
      Field("merged_decoder", merged_decoder),     Field("decoder", decoder)};
  AppendQnnField(qnn_config, &fields);
  return RecordTextWithTrailingSeparator("OfflineMoonshineModelConfig", fields);
}

}  // namespace trelvo
