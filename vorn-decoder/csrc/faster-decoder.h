// Beam-pruned Viterbi search over a weighted decoding graph (H, HL or HLG) whose input
// labels are token ids plus one (0 is epsilon) and whose output labels are word ids.
// The CTC graph decoder drives it frame by frame from a DecodableInterface and reads
// the best path back as a chain of lattice arcs.
#ifndef VORN_DECODER_CSRC_FASTER_DECODER_H_
#define VORN_DECODER_CSRC_FASTER_DECODER_H_

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "fst/fst.h"
#include "vorn-decoder/csrc/decodable-interface.h"
#include "vorn-decoder/csrc/hash-list.h"
#include "zizizud/csrc/lattice-weight.h"

namespace vorndecoder {

struct SearchOptions {
  float beam = 16.0F;  // tokens worse than the best by more than this are pruned
  int32_t max_active = std::numeric_limits<int32_t>::max();  // most tokens per frame
  int32_t min_active = 20;                                   // fewest tokens per frame
  float beam_step = 0.5F;     // added to the beam when max_active or min_active decides
  float bucket_ratio = 2.0F;  // hash buckets per live token

  // Raises a std::runtime_error for settings the search refuses.
  void Check() const;
};

class FasterDecoder {
 public:
  using Arc = fst::StdArc;
  using StateId = Arc::StateId;

  // `fst` is not owned and must outlive the decoder. Raises for refused options.
  FasterDecoder(const fst::Fst<Arc> &fst, const SearchOptions &opts);
  ~FasterDecoder();
  FasterDecoder(const FasterDecoder &) = delete;
  FasterDecoder &operator=(const FasterDecoder &) = delete;

  // InitDecoding() and then AdvanceDecoding().
  void Decode(DecodableInterface *decodable);
  void InitDecoding();
  // Decodes every frame that is ready and not yet decoded. When no token survives a
  // frame (all scores minus infinity, or the graph leads nowhere) the remaining frames
  // are skipped; the search then ends in no final state.
  void AdvanceDecoding(DecodableInterface *decodable);
  bool AnyFinalActive() const;
  // The best path as a chain of lattice arcs with epsilon arcs merged; false when no
  // token is active.
  bool GetBestPath(vornfst::Lattice *best_path) const;
  int32_t NumFramesDecoded() const { return frames_done_; }

 private:
  // One search hypothesis step; tokens are shared by reference counting.
  struct Token {
    Arc arc;            // the graph arc it came through
    Token *prev;        // the token it extends, or null
    int32_t ref_count;  // starts at 1; each token made from this one adds one
    double cost;        // graph plus acoustic cost so far
  };
  class TokenPool;
  using Elem = HashList<StateId, Token *>::Elem;

  double ProcessEmitting(DecodableInterface *decodable);
  void ProcessNonemitting(double cutoff);
  double PruneCutoff(Elem *list_head, std::size_t *tok_count, float *adaptive_beam,
                     Elem **best_elem);
  // Keeps the cheaper token of `elem` and `tok`; true when `tok` was kept.
  bool KeepCheaper(Elem *elem, Token *tok);
  void ClearActive();
  // Releases the tokens and elements of a detached list.
  void ReleaseList(Elem *list);

  const fst::Fst<Arc> &fst_;
  SearchOptions opts_;
  std::unique_ptr<TokenPool> pool_;
  HashList<StateId, Token *> toks_;
  std::vector<Elem *> queue_;     // elements waiting for epsilon processing
  std::vector<float> tmp_costs_;  // scratch for pruning
  int32_t frames_done_ = 0;
};

}  // namespace vorndecoder

#endif  // VORN_DECODER_CSRC_FASTER_DECODER_H_
