/*
 * Registers, validates and prints the Paraformer model setting, whose form follows its suffix. It
 * is either a single .onnx file, or three comma-separated files (encoder, predictor, decoder)
 * ending in .om, .rknn or .so; the .so form also needs valid QNN options. Validation logs the
 * problem and returns false rather than stopping.
 */
#include "csrc/offline-paraformer-model-config.h"

#include <vector>

#include "csrc/config-text.h"
#include "csrc/file-utils.h"
#include "csrc/log.h"
#include "csrc/parse-options.h"
#include "csrc/text-utils.h"

namespace trelvo {
namespace {

bool CheckParaformerFile(const std::string &path) {
  if (!FileExists(path)) {
    TRELVO_LOGE("Paraformer model '%s' does not exist", path.c_str());
    return false;
  }
  return true;
}

// The split NPU forms: exactly three pieces ending in encoder<ext>, predictor<ext> and
// decoder<ext>, each of them an existing file. `usage` is the message for a wrong list.
bool CheckSplitModel(const std::string &model, const std::string &ext, const char *usage) {
  std::vector<std::string> pieces;
  SplitStringToVector(model, ",", false, &pieces);
  // The order is fixed: "a/encoder.om,a/predictor.om,a/decoder.om" passes, while swapping
  // predictor and decoder fails the suffix checks.
  if (pieces.size() != 3 || !EndsWith(pieces[0], "encoder" + ext) ||
      !EndsWith(pieces[1], "predictor" + ext) || !EndsWith(pieces[2], "decoder" + ext)) {
    TRELVO_LOGE("%s. Given '%s'", usage, model.c_str());
    return false;
  }
  // Each piece must exist; the check stops at the first missing one.
  for (const auto &p : pieces) {
    if (!CheckParaformerFile(p)) return false;
  }
  return true;
}

}  // namespace

void OfflineParaformerModelConfig::Register(ParseOptions *po) {
  po->Register("paraformer", &model,
               "Path to model.onnx of Paraformer. If you use Ascend NPU, it is "
               "/path/to/encoder.om,/path/to/predictor.om,/path/to/decoder.omIf you use RK NPU, "
               "it is /path/to/encoder.rknn,/path/to/predictor.rknn,/path/to/decoder.rknn");
  ParseOptions qnn("paraformer", po);
  qnn_config.Register(&qnn);
}

bool OfflineParaformerModelConfig::Validate() const {
  // The suffix of the whole string picks the form, so a comma list is classed by its last piece.
  // For example, "x.onnx,y.onnx,z.om" is checked as the Ascend form and then fails the piece-name
  // checks.
  if (EndsWith(model, ".onnx")) return CheckParaformerFile(model);
  if (EndsWith(model, ".om")) {
    return CheckSplitModel(model, ".om",
                           "For Ascend NPU, you should pass "
                           "/path/to/encoder.om,/path/to/predictor.om,/path/to/decoder.om");
  }
  if (EndsWith(model, ".rknn")) {
    return CheckSplitModel(
        model, ".rknn",
        "For RKNN, you should pass /path/encoder.rknn,/path/predictor.rknn,/path/decoder.rknn");
  }
  if (EndsWith(model, ".so")) {
    return CheckSplitModel(model, ".so",
                           "For QNN, you should pass "
                           "/path/libencoder.so,/path/libpredictor.so,/path/libdecoder.so") &&
           qnn_config.Validate();
  }
  TRELVO_LOGE("Please pass *.onnx, *.om, *.rknn, or *.so models. Given '%s'", model.c_str());
  return false;
}

std::string OfflineParaformerModelConfig::ToString() const {
  std::vector<std::string> fields = {Field("model", model)};
  AppendQnnField(qnn_config, &fields);
  return RecordText("OfflineParaformerModelConfig", fields);
}

}  // namespace trelvo
