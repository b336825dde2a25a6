#include "csrc/offline-ctc-fst-decoder.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <utility>

#include "csrc/finite-scores.h"
#include "csrc/log.h"
#include "fst/const-fst.h"
#include "fst/vector-fst.h"
#include "vorn-decoder/csrc/decodable-ctc.h"
#include "vorn-decoder/csrc/faster-decoder.h"
#include "zizizud/csrc/fst-file-check.h"
#include "zizizud/csrc/lattice-weight.h"

namespace trelvo {

namespace {

vorndecoder::SearchOptions MakeSearchOptions(int32_t max_active) {
  vorndecoder::SearchOptions opts;
  opts.beam = 16.0F;
  opts.max_active = max_active;
  opts.min_active = 20;
  opts.beam_step = 0.5F;
  opts.bucket_ratio = 2.0F;
  return opts;
}

// Reads the best path of one utterance: the first arc of each new token gives its id
// (input label minus one), the word on that arc and the frame. Label 1 is the blank.
OfflineCtcDecoderResult DecodeOne(vorndecoder::FasterDecoder *decoder, const float *log_probs,
                                  int32_t num_frames, int32_t vocab_size) {
  OfflineCtcDecoderResult result;
  vorndecoder::DecodableCtc decodable(log_probs, num_frames, vocab_size);
  decoder->Decode(&decodable);
  if (!decoder->AnyFinalActive()) {
    TRELVO_LOGE("Not reached final!");
    return result;
  }
  vornfst::Lattice path;
  decoder->GetBestPath(&path);
  if (path.NumStates() == 0) {
    TRELVO_LOGE("Empty best path!");
    return result;
  }
  int32_t prev = -1;
  int32_t frame = 0;
  for (auto s = path.Start(); path.NumArcs(s) == 1; ++frame) {
    fst::ArcIterator<vornfst::Lattice> it(path, s);
    const vornfst::LatticeArc &arc = it.Value();
    const int32_t i = arc.ilabel;
    if (i != prev) {
      if (i != 0 && i != 1) {
        result.tokens.push_back(i - 1);
        if (arc.olabel != 0) result.words.push_back(arc.olabel);
        result.timestamps.push_back(frame);
      }
      prev = i;
    }
    s = arc.nextstate;
  }
  return result;
}

}  // namespace

std::unique_ptr<fst::Fst<fst::StdArc>> ReadGraph(const std::string &filename) {
  // Every problem is logged and reading goes on as far as it can, so that one failure
  // shows as the chain of lines it causes (a missing file also fails the header).
  std::ifstream is(filename, std::ios::binary);
  if (!is) TRELVO_LOGE("Could not open decoding-graph FST %s", filename.c_str());
  // Sizes the file declares but does not hold would make OpenFst allocate them or read
  // past its buffers: such a graph is refused before OpenFst reads it.
  const std::string problem =
      is ? vornfst::CheckFstLayout(is, vornfst::RemainingBytes(is).value_or(0)) : "";
  if (!problem.empty()) {
    TRELVO_LOGE("Decoding graph %s is not a valid FST: %s", filename.c_str(), problem.c_str());
    return nullptr;
  }
  fst::FstHeader header;
  const bool header_read = header.Read(is, "<unknown>");
  if (!header_read) TRELVO_LOGE("Reading FST: error reading FST header.");
  if (header.ArcType() != fst::StdArc::Type()) {
    TRELVO_LOGE("FST with arc type %s not supported", header.ArcType().c_str());
  }
  const fst::FstReadOptions options("<unspecified>", &header);
  std::unique_ptr<fst::Fst<fst::StdArc>> graph;
  // The body is read only after a whole header: a header cut short carries sizes that
  // were never checked.
  if (header.FstType() == "vector") {
    if (header_read) graph.reset(fst::VectorFst<fst::StdArc>::Read(is, options));
  } else if (header.FstType() == "const") {
    if (header_read) graph.reset(fst::ConstFst<fst::StdArc>::Read(is, options));
  } else {
    TRELVO_LOGE("Reading FST: unsupported FST type: %s", header.FstType().c_str());
  }
  if (graph == nullptr) {
    TRELVO_LOGE("Error reading FST (after reading header).");
    return graph;
  }
  // Arcs to states that do not exist would crash the search; a cycle of epsilons of
  // negative cost would keep it in its epsilon step.
  std::string arcs = vornfst::CheckArcDestinations(*graph);
  if (arcs.empty()) arcs = vornfst::CheckNegativeEpsilonCycles(*graph);
  if (!arcs.empty()) {
    TRELVO_LOGE("Decoding graph %s is not a valid FST: %s", filename.c_str(), arcs.c_str());
    graph.reset();
  }
  return graph;
}

OfflineCtcFstDecoder::OfflineCtcFstDecoder(const OfflineCtcFstDecoderConfig &config)
    : config_(config) {
  try {
    MakeSearchOptions(config_.max_active).Check();
  } catch (const std::exception &e) {
    TRELVO_FATAL("Invalid --ctc.max-active=%d (it must be greater than 20): %s", config_.max_active,
                 e.what());
  }
  fst_ = ReadGraph(config_.graph);
  if (fst_ == nullptr)
    TRELVO_FATAL("Could not read the decoding graph '%s'", config_.graph.c_str());
}

std::vector<OfflineCtcDecoderResult> OfflineCtcFstDecoder::Decode(Ort::Value log_probs,
                                                                  Ort::Value log_probs_length) {
  const std::vector<CtcUtterance> utterances = SplitCtcBatch(log_probs, log_probs_length);
  std::vector<OfflineCtcDecoderResult> results;
  results.reserve(utterances.size());
  try {
    vorndecoder::FasterDecoder decoder(*fst_, MakeSearchOptions(config_.max_active));
    for (const CtcUtterance &u : utterances) {
      FiniteScoresCheck().Check(u.log_probs, static_cast<int64_t>(u.num_frames) * u.vocab_size,
                                "Decode");
      results.push_back(DecodeOne(&decoder, u.log_probs, u.num_frames, u.vocab_size));
    }
  } catch (const std::exception &e) {
    // A graph whose labels the model's vocabulary does not cover, for example.
    TRELVO_FATAL("Decoding with the graph '%s' failed: %s", config_.graph.c_str(), e.what());
  }
  return results;
}

}  // namespace trelvo
