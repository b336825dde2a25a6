/*
 * Holds and checks the transducer's three network paths and its optional QNN settings. IsSet tells
 * whether any transducer input was given at all. UsesQnn decides whether Validate runs the plain
 * file checks or the QNN validation. ToString renders the whole record for logging.
 */
#include "csrc/offline-transducer-model-config.h"

#include <utility>
#include <vector>

#include "csrc/config-text.h"
#include "csrc/parse-options.h"
#include "csrc/text-utils.h"

namespace trelvo {

bool OfflineTransducerModelConfig::IsSet() const {
  // A QNN context binary alone is enough to count as set.
  return !encoder_filename.empty() || !decoder_filename.empty() || !joiner_filename.empty() ||
         !qnn_config.context_binary.empty();
}

bool OfflineTransducerModelConfig::UsesQnn() const {
  // A single ".so" network or a context binary switches the whole config to QNN.
  return EndsWith(encoder_filename, ".so") || EndsWith(decoder_filename, ".so") ||
         EndsWith(joiner_filename, ".so") || !qnn_config.context_binary.empty();
}

void OfflineTransducerModelConfig::Register(ParseOptions *po) {
  po->Register("encoder", &encoder_filename, "Path to encoder.onnx");
  po->Register("decoder", &decoder_filename, "Path to decoder.onnx");
  po->Register("joiner", &joiner_filename, "Path to joiner.onnx");
  // QNN options are registered through a ParseOptions scoped with the "transducer" prefix.
  ParseOptions qnn("transducer", po);
  qnn_config.Register(&qnn);
}

bool OfflineTransducerModelConfig::Validate() const {
  const std::vector<std::pair<std::string, std::string>> networks = {
      {"encoder", encoder_filename}, {"decoder", decoder_filename}, {"joiner", joiner_filename}};
  // Without QNN, all three network files are checked under the "transducer" name.
  if (!UsesQnn()) return CheckNetworkFiles("transducer", networks);
  return ValidateQnnNetworks(qnn_config, "offline transducer", "transducer", "", networks);
}

std::string OfflineTransducerModelConfig::ToString() const {
  std::vector<std::string> fields = {Field("encoder_filename", encoder_filename),
                                     Field("decoder_filename", decoder_filename),
                                     Field("joiner_filename", joiner_filename)};
  AppendQnnField(qnn_config, &fields);
  return RecordText("OfflineTransducerModelConfig", fields);
}

}  // namespace trelvo
