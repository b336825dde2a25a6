// Checks of OpenFst binary FST files and FST archives before OpenFst reads them. OpenFst
// trusts the sizes a file declares: it allocates what a header or a state asks for and
// reads past its buffers where a constant FST's states point past its arcs. These checks
// walk the file within its real size first, allocating nothing by what it declares, so
// that a damaged or hostile file is refused with a message instead. Used by every reader
// of FSTs named on the command line (rule FSTs, rule archives, decoding graphs).
#ifndef ZIZIZUD_CSRC_FST_FILE_CHECK_H_
#define ZIZIZUD_CSRC_FST_FILE_CHECK_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>

#include "fst/fst.h"

namespace vornfst {

// Checks the OpenFst binary FST that starts at the read position of `is` and lies within
// its next `size` bytes: the header, the symbol tables, and for standard-arc FSTs of type
// "vector" or "const" the whole body (state and arc counts against the bytes present,
// the start state, each constant state's arc range). For other arc or FST types only the
// header is checked: their readers must refuse them before reading on. The read position
// is restored. Returns an empty text when OpenFst can read the FST, else the problem.
std::string CheckFstLayout(std::istream &is, uint64_t size);

// The same for an FST archive of `size` bytes from the read position of `is`: an
// "sttable" or "stlist" archive (its index and every entry, whose FST must be a "vector"
// or "const" FST) or a single FST. Bytes of any other kind pass: OpenFst's archive
// reader does not open them.
std::string CheckFarLayout(std::istream &is, uint64_t size);

// Checks that the start state and every arc's destination are states of `fst`, the one
// condition of OpenFst's Verify that a search through the arcs relies on; empty when
// they are, else the first arc that is not. For large graphs read by a search only:
// Verify also recomputes every stored property, seconds per million states.
std::string CheckArcDestinations(const fst::Fst<fst::StdArc> &fst);

// Finds a cycle of input-epsilon arcs that holds an arc of negative weight; empty when
// there is none, else where it is. A search that follows input epsilons (the decoder's
// epsilon step; the cheapest path through a text composed with a rule) goes round a
// cycle of negative cost for ever, its cost falling each time. Conservative: a cycle
// whose weights add up to zero or more is refused too when one of them is negative.
std::string CheckNegativeEpsilonCycles(const fst::Fst<fst::StdArc> &fst);

// Bytes from the read position of `is` to its end; nullopt when the stream cannot seek.
std::optional<uint64_t> RemainingBytes(std::istream &is);

// `is` itself when it can seek, else an in-memory copy of the rest of it (standard input
// or a command's output), so that the checks above and OpenFst's aligned reads can tell
// positions.
class SeekableInput {
 public:
  explicit SeekableInput(std::istream &is);
  ~SeekableInput();
  SeekableInput(const SeekableInput &) = delete;
  SeekableInput &operator=(const SeekableInput &) = delete;

  std::istream &Stream() { return *stream_; }
  uint64_t Size() const { return size_; }  // bytes from the read position on

 private:
  std::unique_ptr<std::istream> copy_;
  std::istream *stream_;
  uint64_t size_ = 0;
};

}  // namespace vornfst

#endif  // ZIZIZUD_CSRC_FST_FILE_CHECK_H_
