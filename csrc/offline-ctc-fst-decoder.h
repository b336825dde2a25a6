// CTC decoding in a decoding graph (H, HL or HLG) given with --ctc.graph: a beam-pruned
// Viterbi search whose best path gives the tokens, the word ids and the frame of each
// token. Used by the CTC recognizer in place of greedy search when a graph is set.
#ifndef TRELVO_CSRC_OFFLINE_CTC_FST_DECODER_H_
#define TRELVO_CSRC_OFFLINE_CTC_FST_DECODER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "csrc/offline-ctc-decoder.h"
#include "csrc/offline-ctc-fst-decoder-config.h"
#include "fst/fst.h"

namespace trelvo {

// Reads a decoding graph of standard arcs ("vector" or "const") from a file; logs what
// went wrong and returns null when no graph results.
std::unique_ptr<fst::Fst<fst::StdArc>> ReadGraph(const std::string &filename);

class OfflineCtcFstDecoder : public OfflineCtcDecoder {
 public:
  // Reads `config.graph`. A graph that cannot be read, or a `max_active` the search
  // refuses (20 and below), ends the program with a log line.
  explicit OfflineCtcFstDecoder(const OfflineCtcFstDecoderConfig &config);

  std::vector<OfflineCtcDecoderResult> Decode(Ort::Value log_probs,
                                              Ort::Value log_probs_length) override;

 private:
  OfflineCtcFstDecoderConfig config_;
  std::unique_ptr<fst::Fst<fst::StdArc>> fst_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_CTC_FST_DECODER_H_
