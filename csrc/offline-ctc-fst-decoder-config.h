// Settings of CTC decoding in a decoding graph (H, HL or HLG). Its options carry the
// prefix "ctc": --ctc.graph, --ctc.max-active.
#ifndef TRELVO_CSRC_OFFLINE_CTC_FST_DECODER_CONFIG_H_
#define TRELVO_CSRC_OFFLINE_CTC_FST_DECODER_CONFIG_H_

#include <cstdint>
#include <string>

namespace trelvo {

class ParseOptions;

struct OfflineCtcFstDecoderConfig {
  std::string graph;
  int32_t max_active = 3000;

  void Register(ParseOptions *po);
  bool Validate() const;
  std::string ToString() const;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_CTC_FST_DECODER_CONFIG_H_
