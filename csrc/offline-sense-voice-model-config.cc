/*
 * Registers, checks and prints the SenseVoice settings. The QNN settings sit under the
 * "sense-voice" prefix and are checked together with the model path.
 */
#include "csrc/offline-sense-voice-model-config.h"

#include <vector>

#include "csrc/config-text.h"
#include "csrc/log.h"
#include "csrc/parse-options.h"

namespace trelvo {

void OfflineSenseVoiceModelConfig::Register(ParseOptions *po) {
  po->Register("sense-voice-model", &model, "Path to model.onnx of SenseVoice.");
  po->Register("sense-voice-language", &language,
               "Valid values: auto, zh, en, ja, ko, yue. If left empty, auto is used");
  po->Register("sense-voice-use-itn", &use_itn,
               "True to enable inverse text normalization. False to disable it.");
  // The QNN options are registered through po with the "sense-voice" prefix, so their names do not
  // clash with other models' QNN options.
  ParseOptions qnn("sense-voice", po);
  qnn_config.Register(&qnn);
}

bool OfflineSenseVoiceModelConfig::Validate() const {
  // A failed model check returns at once, before the language is looked at.
  if (!CheckModelUnlessContextBinary(model, qnn_config, "Please provide a senseVoice model",
                                     "SenseVoice model ")) {
    return false;
  }
  // Empty and "auto" both pass. Any other value outside the five codes fails with a log line, and
  // so does an upper-case "EN", since the comparison is exact.
  if (!language.empty() && language != "auto" && language != "zh" && language != "en" &&
      language != "ja" && language != "ko" && language != "yue") {
    TRELVO_LOGE(
        "Invalid sense-voice-language: '%s'. Valid values are: auto, zh, en, ja, ko, yue. Or "
        "you can leave it empty to use 'auto'",
        language.c_str());
    return false;
  }
  // The last check looks at the model path and the QNN settings together.
  return CheckQnnModel(model, qnn_config);
}

std::string OfflineSenseVoiceModelConfig::ToString() const {
  std::vector<std::string> fields = {Field("model", model)};
  AppendQnnField(qnn_config, &fields);
  fields.push_back(Field("language", language));
  fields.push_back(Field("use_itn", use_itn));
  return RecordText("OfflineSenseVoiceModelConfig", fields);
}

}  // namespace trelvo
