/*
 * Registers, validates and prints the brantel CTC model path and its QNN settings, which register
 * through a ParseOptions named brantel-ctc that wraps po.
 */
#include "csrc/offline-brantel-ctc-model-config.h"

#include "csrc/parse-options.h"

namespace trelvo {

void OfflineBrantelCtcModelConfig::Register(ParseOptions *po) {
  po->Register("brantel-ctc-model", &model, "Path to brantel CTC model");
  ParseOptions qnn("brantel-ctc", po);
  qnn_config.Register(&qnn);
}

// Both checks must pass, and the QNN check runs only once the first one passes.
bool OfflineBrantelCtcModelConfig::Validate() const {
  return CheckModelUnlessContextBinary(model, qnn_config, "Please provide a Brantel CTC model",
                                       "Brantel CTC model ") &&
         CheckQnnModel(model, qnn_config);
}

std::string OfflineBrantelCtcModelConfig::ToString() const {
  return CtcModelWithQnnText("OfflineBrantelCtcModelConfig", model, qnn_config);
}

}  // namespace trelvo
