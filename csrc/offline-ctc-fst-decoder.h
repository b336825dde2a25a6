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
#include "fst/fst.h"

namespace trelvo {

// Reads a decoding graph of standard arcs ("vector" or "const") from a file; logs what
// went wrong and returns null when no graph results.
std::unique_ptr<fst::Fst<fst::StdArc>> ReadGraph(const std::string &filename);

class OfflineCtcFstDecoder : public OfflineCtcDecoder {
 public:
  // Reads the graph. A graph that cannot be read, or a `max_active` the search refuses
  // (2 to 20 and below), ends the program with a log line.
  OfflineCtcFstDecoder(const std::string &graph, int32_t max_active);

  std::vector<OfflineCtcDecoderResult> Decode(Ort::Value log_probs,
                                              Ort::Value log_probs_length) override;

 private:
  std::string graph_;
  int32_t max_active_;
  std::unique_ptr<fst::Fst<fst::StdArc>> fst_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_CTC_FST_DECODER_H_
