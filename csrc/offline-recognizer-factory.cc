// OfflineRecognizerImpl::Create, the factory of recognizer implementations. It sits above
// the model families (target trelvo-recognizer) so that the recognizer core does not
// depend on them; the choice itself is ChooseOfflineRecognizer of the core.
#include <memory>

#include "csrc/log.h"
#include "csrc/offline-recognizer-canary-impl.h"
#include "csrc/offline-recognizer-cohere-transcribe-impl.h"
#include "csrc/offline-recognizer-ctc-impl.h"
#include "csrc/offline-recognizer-fire-red-asr-impl.h"
#include "csrc/offline-recognizer-funasr-nano-impl.h"
#include "csrc/offline-recognizer-impl.h"
#include "csrc/offline-recognizer-moonshine-impl.h"
#include "csrc/offline-recognizer-moonshine-v2-impl.h"
#include "csrc/offline-recognizer-paraformer-impl.h"
#include "csrc/offline-recognizer-qwen3-asr-impl.h"
#include "csrc/offline-recognizer-sense-voice-impl.h"
#include "csrc/offline-recognizer-transducer-impl.h"
#include "csrc/offline-recognizer-transducer-nemo-impl.h"
#include "csrc/offline-recognizer-whisper-impl.h"

namespace trelvo {

// Picks the implementation for a configuration and returns it fully constructed. Every case passes
// the same config through unchanged.
std::unique_ptr<OfflineRecognizerImpl> OfflineRecognizerImpl::Create(
    const OfflineRecognizerConfig &config) {
  using K = OfflineRecognizerKind;
  // ChooseOfflineRecognizer makes the decision; this switch only maps each kind to its class.
  switch (ChooseOfflineRecognizer(config)) {
    case K::kTransducer:
      return std::make_unique<OfflineRecognizerTransducerImpl>(config);
    case K::kTransducerNeMo:
      return std::make_unique<OfflineRecognizerTransducerNeMoImpl>(config);
    case K::kParaformer:
      return std::make_unique<OfflineRecognizerParaformerImpl>(config);
    case K::kSenseVoice:
      return std::make_unique<OfflineRecognizerSenseVoiceImpl>(config);
    case K::kCtc:
      return std::make_unique<OfflineRecognizerCtcImpl>(config);
    case K::kWhisper:
      return std::make_unique<OfflineRecognizerWhisperImpl>(config);
    case K::kMoonshine:
      return std::make_unique<OfflineRecognizerMoonshineImpl>(config);
    case K::kMoonshineV2:
      return std::make_unique<OfflineRecognizerMoonshineV2Impl>(config);
    case K::kCanary: {
      auto impl = std::make_unique<OfflineRecognizerCanaryImpl>(config);
      // The Canary implementation is handed out only after PostInit has run on it.
      impl->PostInit();
      return impl;
    }
    case K::kCohereTranscribe: {
      auto impl = std::make_unique<OfflineRecognizerCohereTranscribeImpl>(config);
      // Likewise, Cohere Transcribe is returned only after Init has run.
      impl->Init();
      return impl;
    }
    case K::kFireRedAsr:
      return std::make_unique<OfflineRecognizerFireRedAsrImpl>(config);
    case K::kQwen3ASR:
      return std::make_unique<OfflineRecognizerQwen3ASRImpl>(config);
    case K::kFunASRNano:
      return std::make_unique<OfflineRecognizerFunASRNanoImpl>(config);
  }
  // This is reached only for a kind no case names; TRELVO_FATAL ends the process.
  TRELVO_FATAL("Unknown recognizer kind");
}

}  // namespace trelvo
