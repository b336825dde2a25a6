// The root of every setting of trelvo-offline: features, models, LM, CTC graph decoding,
// decoding method, hotwords, inverse text normalisation and the homophone replacer. main
// registers, prints and validates it; every recognizer implementation keeps a copy.
#ifndef TRELVO_CSRC_OFFLINE_RECOGNIZER_CONFIG_H_
#define TRELVO_CSRC_OFFLINE_RECOGNIZER_CONFIG_H_

#include <cstdint>
#include <string>

#include "csrc/feature-extractor-config.h"
#include "csrc/homophone-replacer-config.h"
#include "csrc/offline-ctc-fst-decoder-config.h"
#include "csrc/offline-lm-config.h"
#include "csrc/offline-model-config.h"

namespace trelvo {

class ParseOptions;

struct OfflineRecognizerConfig {
  FeatureExtractorConfig feat_config;
  OfflineModelConfig model_config;
  OfflineLMConfig lm_config;
  OfflineCtcFstDecoderConfig ctc_fst_decoder_config;
  std::string decoding_method = "greedy_search";
  int32_t max_active_paths = 4;
  std::string hotwords_file;
  float hotwords_score = 1.5f;
  float blank_penalty = 0;
  std::string rule_fsts;  // comma-separated rule FSTs for inverse text normalisation
  std::string rule_fars;  // comma-separated FST archives for inverse text normalisation
  HomophoneReplacerConfig hr;

  void Register(ParseOptions *po);
  bool Validate() const;
  std::string ToString() const;

 private:
  bool ValidateDecoding() const;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_RECOGNIZER_CONFIG_H_
