// Which model files the recognizer loads and how their sessions run: one record per model
// family, the token table, thread count, execution provider, debug switch, model-type hint
// and hotword-encoding settings. The factory and every recognizer implementation read it.
#ifndef TRELVO_CSRC_OFFLINE_MODEL_CONFIG_H_
#define TRELVO_CSRC_OFFLINE_MODEL_CONFIG_H_

#include <cstdint>
#include <string>

#include "csrc/offline-brantel-ctc-model-config.h"
#include "csrc/offline-canary-model-config.h"
#include "csrc/offline-cohere-transcribe-model-config.h"
#include "csrc/offline-dolphin-model-config.h"
#include "csrc/offline-fire-red-asr-ctc-model-config.h"
#include "csrc/offline-fire-red-asr-model-config.h"
#include "csrc/offline-funasr-nano-model-config.h"
#include "csrc/offline-med-asr-ctc-model-config.h"
#include "csrc/offline-moonshine-model-config.h"
#include "csrc/offline-nemo-enc-dec-ctc-model-config.h"
#include "csrc/offline-omnilingual-asr-ctc-model-config.h"
#include "csrc/offline-paraformer-model-config.h"
#include "csrc/offline-qwen3-asr-model-config.h"
#include "csrc/offline-sense-voice-model-config.h"
#include "csrc/offline-tdnn-model-config.h"
#include "csrc/offline-transducer-model-config.h"
#include "csrc/offline-wenet-ctc-model-config.h"
#include "csrc/offline-whisper-model-config.h"

namespace trelvo {

class ParseOptions;

struct OfflineModelConfig {
  OfflineTransducerModelConfig transducer;
  OfflineParaformerModelConfig paraformer;
  OfflineNemoEncDecCtcModelConfig nemo_ctc;
  OfflineWhisperModelConfig whisper;
  OfflineFireRedAsrModelConfig fire_red_asr;
  OfflineTdnnModelConfig tdnn;
  OfflineBrantelCtcModelConfig brantel_ctc;
  OfflineWenetCtcModelConfig wenet_ctc;
  OfflineSenseVoiceModelConfig sense_voice;
  OfflineMoonshineModelConfig moonshine;
  OfflineDolphinModelConfig dolphin;
  OfflineCanaryModelConfig canary;
  OfflineCohereTranscribeModelConfig cohere_transcribe;
  OfflineOmnilingualAsrCtcModelConfig omnilingual;
  OfflineFunASRNanoModelConfig funasr_nano;
  OfflineMedAsrCtcModelConfig medasr;
  OfflineFireRedAsrCtcModelConfig fire_red_asr_ctc;
  OfflineQwen3ASRModelConfig qwen3_asr;

  std::string telespeech_ctc;  // the one family whose model path is a plain field
  std::string tokens;
  int32_t num_threads = 2;
  bool debug = false;
  std::string provider = "cpu";  // "name" or "name:provider-config-file"
  std::string model_type;
  std::string modeling_unit = "cjkchar";
  std::string bpe_vocab;

  void Register(ParseOptions *po);
  bool Validate() const;
  std::string ToString() const;

 private:
  bool ValidateProviderAndThreads() const;
  bool ValidateVocabularies() const;
  // Validates the first configured family; `selected` tells whether there was one.
  bool ValidateSelectedFamily(bool *selected) const;
  bool ValidateTransducerProvider() const;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_MODEL_CONFIG_H_
