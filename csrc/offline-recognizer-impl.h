// The abstract recognizer implementation behind OfflineRecognizer, one subclass per model
// family, and the factory that chooses the subclass from the configured model files, the
// model-type option or the "model_type" metadata of the model.
#ifndef TRELVO_CSRC_OFFLINE_RECOGNIZER_IMPL_H_
#define TRELVO_CSRC_OFFLINE_RECOGNIZER_IMPL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "csrc/homophone-replacer.h"
#include "csrc/offline-recognizer-config.h"
#include "csrc/offline-stream.h"
#include "csrc/rule-fst-normalizer.h"

namespace trelvo {

// The implementation the factory chooses for a configuration.
enum class OfflineRecognizerKind {
  kTransducer,
  kTransducerNeMo,
  kParaformer,
  kSenseVoice,
  kCtc,
  kWhisper,
  kMoonshine,
  kMoonshineV2,
  kCanary,
  kCohereTranscribe,
  kFireRedAsr,
  kQwen3ASR,
  kFunASRNano,
};

// The factory's choice, in its selection order: accelerator providers this build lacks
// are refused; then the configured model files decide, then `model_type`, then the
// "model_type" metadata of the model file. Every failure is fatal (exit -1).
OfflineRecognizerKind ChooseOfflineRecognizer(const OfflineRecognizerConfig &config);

class OfflineRecognizerImpl {
 public:
  // Keeps a copy of the configuration and builds the text post-processing stages that
  // are configured: one rule-FST normaliser per file of `rule_fsts`, then one per FST of
  // each archive of `rule_fars`, and the homophone replacer when both its lexicon and
  // its rule FST are given. An FST that cannot be read ends the process with a log line.
  // Every subclass runs it first.
  explicit OfflineRecognizerImpl(const OfflineRecognizerConfig &config);
  virtual ~OfflineRecognizerImpl();

  OfflineRecognizerImpl(const OfflineRecognizerImpl &) = delete;
  OfflineRecognizerImpl &operator=(const OfflineRecognizerImpl &) = delete;

  // The implementation for `config`; never null: every failure ends the process. It is
  // part of target trelvo-recognizer, which links the model families.
  static std::unique_ptr<OfflineRecognizerImpl> Create(const OfflineRecognizerConfig &config);

  virtual std::unique_ptr<OfflineStream> CreateStream() const = 0;
  // Streams with their own hotwords; fatal except for the transducer families.
  virtual std::unique_ptr<OfflineStream> CreateStream(const std::string &hotwords) const;
  virtual void DecodeStreams(OfflineStream **ss, int32_t n) const = 0;
  // Replaces the base's copy of the configuration only.
  virtual void SetConfig(const OfflineRecognizerConfig &config);
  virtual OfflineRecognizerConfig GetConfig() const = 0;

  // Removes bytes that are not well-formed UTF-8, then applies the inverse text
  // normalisation stages in order. A stage whose rule does not accept the text gives
  // the empty text.
  std::string ApplyInverseTextNormalization(std::string text) const;
  // The homophone replacer's output, when one is configured; else the text unchanged.
  std::string ApplyHomophoneReplacer(std::string text) const;

 protected:
  // The shared CreateStream() body: a feature stream from the implementation's own
  // (possibly adjusted) feature settings, without hotwords.
  static std::unique_ptr<OfflineStream> CreateStreamDefault(const OfflineRecognizerConfig &own);
  // The shared GetConfig() body: a copy of the implementation's own configuration.
  static OfflineRecognizerConfig GetConfigDefault(const OfflineRecognizerConfig &own) {
    return own;
  }
  // The configuration the base holds (SetConfig replaces it), for implementations that
  // keep no copy of their own.
  const OfflineRecognizerConfig &config() const { return config_; }

 private:
  OfflineRecognizerConfig config_;
  // Inverse text normalisation stages, applied in order.
  std::vector<std::unique_ptr<RuleFstNormalizer>> itn_list_;
  std::unique_ptr<HomophoneReplacer> hr_;  // null when not configured
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_RECOGNIZER_IMPL_H_
