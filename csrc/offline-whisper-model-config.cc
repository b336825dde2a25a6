/*
 * Registers, validates and prints the Whisper model settings. Register binds each command-line
 * flag to a field and gives the QNN settings their own options under a "whisper" prefix. Validate
 * takes one of two paths chosen by UsesQnn: the shared QNN network checks, or the checks on the
 * ONNX files and the task. ToString builds one record of every plain field followed by the QNN
 * settings.
 */
#include "csrc/offline-whisper-model-config.h"

#include <vector>

#include "csrc/config-text.h"
#include "csrc/file-utils.h"
#include "csrc/log.h"
#include "csrc/parse-options.h"
#include "csrc/text-utils.h"

namespace trelvo {

bool OfflineWhisperModelConfig::UsesQnn() const {
  // A ".so" suffix on either path, or any context binary, selects QNN. So a QNN encoder paired
  // with an ONNX decoder still goes through the QNN checks.
  return EndsWith(encoder, ".so") || EndsWith(decoder, ".so") || !qnn_config.context_binary.empty();
}

void OfflineWhisperModelConfig::Register(ParseOptions *po) {
  po->Register("whisper-encoder", &encoder,
               "Path to onnx encoder of whisper, e.g., tiny-encoder.onnx, "
               "medium.en-encoder.onnx.");
  po->Register("whisper-decoder", &decoder,
               "Path to onnx decoder of whisper, e.g., tiny-decoder.onnx, "
               "medium.en-decoder.onnx.");
  po->Register("whisper-language", &language,
               "The spoken language in the input audio file. Example values: en, de, fr, zh, "
               "jp. If it is not given for a multilingual model, we will infer the language "
               "from the input audio file. Please refer to "
               "https://trelvo.example.org/models/whisper-languages.html for valid values. Note "
               "that for non-multilingual models, it supports only 'en'");
  po->Register("whisper-task", &task,
               "Valid values: transcribe, translate. Note that for non-multilingual models, it "
               "supports only 'transcribe'");
  po->Register("whisper-tail-paddings", &tail_paddings,
               "Suggested value: 50 for English models. 300 for multilingual models. Since we "
               "have removed the 30-second constraint, we need to add some tail padding frames "
               "so that whisper can detect the eot token. Leave it to -1 to use 1000.");
  po->Register("whisper-enable-token-timestamps", &enable_token_timestamps,
               "If true, use cross-attention weights and DTW to compute token-level timestamps. "
               "Requires ONNX models exported with attention outputs. Default: false.");
  po->Register("whisper-enable-segment-timestamps", &enable_segment_timestamps,
               "If true, use Whisper's native timestamp token mode to produce segment-level "
               "timestamps. The decoder outputs timestamp tokens like <|0.00|> interleaved with "
               "text, creating segments with start/end times. Does not require attention "
               "outputs. Can be combined with --whisper-enable-token-timestamps for both "
               "segment-level and token-level timestamps. Default: false.");
  // A child ParseOptions with the "whisper" prefix, so the QNN flags of this model are registered
  // under that prefix on the same po.
  ParseOptions qnn("whisper", po);
  qnn_config.Register(&qnn);
}

bool OfflineWhisperModelConfig::Validate() const {
  // QNN models skip every check below, the task check included; the encoder and decoder paths are
  // handed over by name.
  if (UsesQnn()) {
    return ValidateQnnNetworks(qnn_config, "offline whisper", "whisper", " (encoder,decoder)",
                               {{"encoder", encoder}, {"decoder", decoder}});
  }
  // Each check logs one message and returns at the first failure, so only the earliest problem is
  // reported. The order is: encoder given, encoder exists, decoder given, decoder exists, task
  // valid.
  if (encoder.empty()) {
    TRELVO_LOGE("Please provide --whisper-encoder");
    return false;
  }
  if (!FileExists(encoder)) {
    TRELVO_LOGE("whisper encoder: '%s' does not exist", encoder.c_str());
    return false;
  }
  if (decoder.empty()) {
    TRELVO_LOGE("Please provide --whisper-decoder");
    return false;
  }
  if (!FileExists(decoder)) {
    TRELVO_LOGE("whisper decoder: '%s' does not exist", decoder.c_str());
    return false;
  }
  // The comparison is exact, so "Transcribe" fails. The language value is not checked here at all.
  if (task != "transcribe" && task != "translate") {
    TRELVO_LOGE("--whisper-task supports only translate and transcribe. Given: %s", task.c_str());
    return false;
  }
  return true;
}

std::string OfflineWhisperModelConfig::ToString() const {
  std::vector<std::string> fields = {Field("encoder", encoder),
                                     Field("decoder", decoder),
                                     Field("language", language),
                                     Field("task", task),
                                     Field("tail_paddings", tail_paddings),
                                     Field("enable_token_timestamps", enable_token_timestamps),
                                     Field("enable_segment_timestamps", enable_segment_timestamps)};
  // The QNN settings follow the seven plain fields in the record.
  AppendQnnField(qnn_config, &fields);
  return RecordTextWithTrailingSeparator("OfflineWhisperModelConfig", fields);
}

}  // namespace trelvo
