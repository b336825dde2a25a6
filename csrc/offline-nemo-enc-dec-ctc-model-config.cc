/*
 * Registers, validates and prints the NeMo CTC model path and its QNN options; the QNN options are
 * registered under the nemo-ctc prefix.
 */
#include "csrc/offline-nemo-enc-dec-ctc-model-config.h"

#include "csrc/parse-options.h"

namespace trelvo {

void OfflineNemoEncDecCtcModelConfig::Register(ParseOptions *po) {
  po->Register("nemo-ctc-model", &model,
               "Path to NeMo CTC model. For qnn, use compiled model library (e.g. "
               "libmodel.so). For onnxruntime, use model.onnx.");
  ParseOptions qnn("nemo-ctc", po);
  qnn_config.Register(&qnn);
}

bool OfflineNemoEncDecCtcModelConfig::Validate() const {
  // Both checks must pass, and because && short-circuits, the QNN model check runs only when the
  // first check succeeds.
  return CheckModelUnlessContextBinary(model, qnn_config, "Please provide a NeMo CTC model",
                                       "NeMo model: ") &&
         CheckQnnModel(model, qnn_config);
}

std::string OfflineNemoEncDecCtcModelConfig::ToString() const {
  return CtcModelWithQnnText("OfflineNemoEncDecCtcModelConfig", model, qnn_config);
}

}  // namespace trelvo
