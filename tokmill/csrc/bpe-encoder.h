// Splits text into the pieces of a BPE vocabulary by a maximum-score segmentation: every
// vocabulary token that matches at a byte position is a candidate and the split with
// the greatest total score wins. Hotword encoding is its user; it also owns an idle pool
// of worker threads.
#ifndef TOKMILL_CSRC_BPE_ENCODER_H_
#define TOKMILL_CSRC_BPE_ENCODER_H_

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "tokmill/csrc/byte-trie.h"
#include "tokmill/csrc/thread-pool.h"

namespace tokmill {

class BpeEncoder {
 public:
  // Starts a pool of `num_threads` workers and reads the vocabulary: one "token score"
  // per line, the index of a token being its line number from 0. An unreadable file or
  // a line without both fields writes its message to standard error and ends the
  // process with status -1.
  BpeEncoder(const std::string &vocab_path, int32_t num_threads);

  // The pieces (token texts) of `text` in text order. Every whitespace-separated word is
  // prefixed with U+2581 first. A byte no token covers becomes its byte token when the
  // vocabulary holds "<0x00>", else "<unk>". `pieces` is cleared first.
  void Encode(const std::string &text, std::vector<std::string> *pieces) const;

  int32_t NumTokens() const { return static_cast<int32_t>(tokens_.size()); }
  bool HasBytePieces() const { return has_byte_pieces_; }
  // How many byte tokens "<0x00>", "<0x01>", ... follow one another from FirstBytePiece()
  // (256 in a complete vocabulary); bytes past them are encoded as "<unk>".
  int32_t NumBytePieces() const { return num_byte_pieces_; }
  int32_t FirstBytePiece() const { return first_byte_piece_; }
  int32_t UnknownIndex() const { return unknown_index_; }
  int32_t NumThreads() const { return pool_.NumThreads(); }

 private:
  // A token matched in the text (lattice), or the best path from a position on:
  // token index, byte offset just after the token (-1 when nothing matches), score.
  struct Segment {
    int32_t index;
    int32_t end;
    float score;
  };

  void Build(std::istream &is);
  void LoadVocab(std::istream &is);
  // Counts the byte tokens from first_byte_piece_ on; an incomplete run is reported on
  // standard error.
  void CountBytePieces();

  // The matches at every byte position of `s`, shortest token first.
  std::vector<std::vector<Segment>> BuildLattice(const std::string &s) const;
  // The best path from every position of `s` to its end; entry s.size() closes it.
  std::vector<Segment> Viterbi(const std::string &s) const;
  void EmitPieces(const std::string &s, const std::vector<Segment> &best,
                  std::vector<std::string> *pieces) const;
  // The piece of an unmatched byte.
  const std::string &BytePiece(unsigned char byte) const;

  bool has_byte_pieces_ = false;  // the vocabulary holds "<0x00>"
  int32_t first_byte_piece_ = 0;  // index of "<0x00>"
  int32_t num_byte_pieces_ = 0;   // byte tokens in order from first_byte_piece_
  int32_t unknown_index_ = 0;     // index of "<unk>" (recorded; Encode emits the text)
  std::vector<std::string> tokens_;
  std::vector<float> scores_;
  ThreadPool pool_;
  ByteTrie trie_;  // token bytes -> token index
};

}  // namespace tokmill

#endif  // TOKMILL_CSRC_BPE_ENCODER_H_
