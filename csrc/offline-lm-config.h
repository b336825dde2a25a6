// Settings of the neural language model and of LODR used by modified beam search.
#ifndef TRELVO_CSRC_OFFLINE_LM_CONFIG_H_
#define TRELVO_CSRC_OFFLINE_LM_CONFIG_H_

#include <cstdint>
#include <string>

namespace trelvo {

class ParseOptions;

struct OfflineLMConfig {
  std::string model;
  float scale = 0.5f;
  int32_t lm_num_threads = 1;
  std::string lm_provider = "cpu";
  std::string lodr_fst;
  float lodr_scale = 0.01f;
  int32_t lodr_backoff_id = -1;  // -1: detect it from the FST

  void Register(ParseOptions *po);
  bool Validate() const;
  std::string ToString() const;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_LM_CONFIG_H_
