/*
 * Opens one ONNX session for a SenseVoice model. It reads the metadata into meta_data_ at
 * construction and checks that the first output is a 3-D float tensor. Forward and
 * ForwardFunAsrNano then only pack inputs and run the session, so a session that passed the
 * constructor is the one both use.
 */
#include "csrc/offline-sense-voice-model.h"

#include <utility>

namespace trelvo {

// config_ is declared before session_, so it is copied before session_ is built from its fields.
OfflineSenseVoiceModel::OfflineSenseVoiceModel(const OfflineModelConfig &config)
    : config_(config),
      session_(config_.sense_voice.model, config_.num_threads, config_.provider, config_.debug) {
  ReadMetaData();
  session_.CheckOutput(0, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, 3);
}

void OfflineSenseVoiceModel::ReadMetaData() {
  OfflineSenseVoiceModelMetaData &m = meta_data_;
  // A missing comment reads as "", which never contains "Nano". The match is case-sensitive, so
  // "nano" does not count.
  m.is_funasr_nano = session_.ReadString("comment", "").find("Nano") != std::string::npos;
  m.vocab_size = session_.ReadInt("vocab_size");
  m.blank_id = session_.ReadInt("blank_id", 0);
  m.window_size = session_.ReadInt("lfr_window_size");
  m.window_shift = session_.ReadInt("lfr_window_shift");
  m.normalize_samples = session_.ReadInt("normalize_samples");
  // Nano models stop here. They keep the default prompt ids and language map, and neg_mean and
  // inv_stddev stay empty.
  if (m.is_funasr_nano) return;

  m.with_itn_id = session_.ReadInt("with_itn");
  m.without_itn_id = session_.ReadInt("without_itn");
  const int32_t lang_auto = session_.ReadInt("lang_auto");
  const int32_t lang_zh = session_.ReadInt("lang_zh");
  const int32_t lang_en = session_.ReadInt("lang_en");
  const int32_t lang_ja = session_.ReadInt("lang_ja");
  const int32_t lang_ko = session_.ReadInt("lang_ko");
  const int32_t lang_yue = session_.ReadInt("lang_yue");
  // The map is rebuilt from the six ids just read, which replaces the default entries.
  m.lang2id = {{"auto", lang_auto}, {"zh", lang_zh}, {"en", lang_en},
               {"ja", lang_ja},     {"ko", lang_ko}, {"yue", lang_yue}};
  m.neg_mean = session_.ReadFloats("neg_mean");
  m.inv_stddev = session_.ReadFloats("inv_stddev");
}

Ort::Value OfflineSenseVoiceModel::Forward(Ort::Value features, Ort::Value features_length,
                                           Ort::Value language, Ort::Value text_norm) {
  std::vector<Ort::Value> inputs;
  inputs.reserve(4);
  inputs.push_back(std::move(features));
  inputs.push_back(std::move(features_length));
  inputs.push_back(std::move(language));
  inputs.push_back(std::move(text_norm));
  // Only the first output is moved out of the returned vector; the others are dropped.
  return std::move(session_.Run(inputs).front());
}

std::vector<Ort::Value> OfflineSenseVoiceModel::ForwardFunAsrNano(Ort::Value features) {
  // The features go in as the only input, under the first input name, and every output name is
  // requested.
  return session_.RunFirstInputs(&features, 1, session_.OutputNames());
}

}  // namespace trelvo
