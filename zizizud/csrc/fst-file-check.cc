#include "zizizud/csrc/fst-file-check.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

#include "fst/arcfilter.h"
#include "fst/connect.h"
#include "fst/dfs-visit.h"
#include "fst/expanded-fst.h"

namespace vornfst {
namespace {

// OpenFst's binary layout (host byte order, as OpenFst writes and reads it).
constexpr int32_t kFstMagicNumber = 2125659606;
constexpr int32_t kSymbolTableMagicNumber = 2125658996;
constexpr int32_t kSTTableMagicNumber = 2125656924;
constexpr int32_t kSTListMagicNumber = 5656924;
constexpr int32_t kArchiveVersion = 1;
constexpr int32_t kHasInputSymbols = 0x1;
constexpr int32_t kHasOutputSymbols = 0x2;
constexpr int32_t kIsAligned = 0x4;
constexpr int32_t kMinVectorVersion = 2;
constexpr int32_t kMinConstVersion = 1;
constexpr int32_t kConstAlignedVersion = 1;
constexpr uint64_t kAlignment = 16;
constexpr uint64_t kWeightBytes = 4;                      // a tropical weight
constexpr uint64_t kArcBytes = 16;                        // labels, weight, destination
constexpr uint64_t kVectorStateBytes = kWeightBytes + 8;  // final weight, arc count
constexpr uint64_t kConstStateBytes = kWeightBytes + 16;  // final weight, four counts
constexpr uint64_t kSymbolBytes = 4 + 8;                  // an empty symbol and its key
constexpr int64_t kMaxStates = INT32_MAX;                 // state ids are int32
constexpr uint64_t kMaxTypeNameBytes = 256;
// Skips shorter than this read through the stream's buffer; longer ones seek.
constexpr uint64_t kSeekSkip = uint64_t{1} << 16;

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char *format, ...) {
  char buf[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  return buf;
}

// Reads a seekable stream within a byte budget: every read or skip that would pass the
// budget fails instead, and nothing is allocated by a size read from the stream.
class BoundedReader {
 public:
  BoundedReader(std::istream &is, uint64_t size)
      : is_(is), start_(static_cast<uint64_t>(is.tellg())), size_(size) {}
  // One reader per stream: it keeps the stream's position itself.
  BoundedReader(const BoundedReader &) = delete;
  BoundedReader &operator=(const BoundedReader &) = delete;

  uint64_t Left() const { return size_ - consumed_; }
  uint64_t Size() const { return size_; }                   // the whole budget
  uint64_t Position() const { return start_ + consumed_; }  // in the stream
  uint64_t End() const { return start_ + size_; }

  bool Read(void *p, uint64_t n) {
    if (n > Left()) return false;
    is_.read(static_cast<char *>(p), static_cast<std::streamsize>(n));
    if (static_cast<uint64_t>(is_.gcount()) != n) return false;
    consumed_ += n;
    return true;
  }

  template <typename T>
  bool Get(T *value) {
    return Read(value, sizeof(T));
  }

  bool Skip(uint64_t n) { return n <= Left() && SeekTo(Position() + n); }

  // Moves to a stream position inside the budget.
  bool SeekTo(uint64_t position) {
    if (position < start_ || position > End()) return false;
    const uint64_t n = position - Position();
    if (position >= Position() && n < kSeekSkip) {
      is_.ignore(static_cast<std::streamsize>(n));
      if (static_cast<uint64_t>(is_.gcount()) != n) return false;
    } else {
      is_.seekg(static_cast<std::streamoff>(position));
      if (!is_) return false;
    }
    consumed_ = position - start_;
    return true;
  }

  // An OpenFst string: an int32 length and that many bytes.
  bool String(std::string *s, uint64_t max_bytes) {
    int32_t n = 0;
    if (!Get(&n) || n < 0 || static_cast<uint64_t>(n) > std::min(max_bytes, Left())) return false;
    s->resize(static_cast<size_t>(n));
    return Read(&(*s)[0], static_cast<uint64_t>(n));
  }

  // Skips to the next multiple of 16 bytes in the stream, as OpenFst's aligned reads do.
  bool Align() {
    const uint64_t r = Position() % kAlignment;
    return r == 0 || Skip(kAlignment - r);
  }

 private:
  std::istream &is_;
  const uint64_t start_;
  const uint64_t size_;
  uint64_t consumed_ = 0;
};

struct Header {
  std::string fst_type;
  std::string arc_type;
  int32_t version = 0;
  int32_t flags = 0;
  uint64_t properties = 0;
  int64_t start = -1;
  int64_t num_states = -1;
  int64_t num_arcs = -1;
};

// How a check ends: `done` when OpenFst can be left with the rest (it reads it safely or
// refuses it itself), `problem` when the bytes must not reach OpenFst.
struct Outcome {
  bool done = false;
  std::string problem;
};

Outcome Done() { return {true, ""}; }
Outcome Problem(std::string problem) { return {true, std::move(problem)}; }
Outcome GoOn() { return {false, ""}; }

// The bytes end before the FST does, although nothing it declares is more than the file
// could hold: alone, OpenFst refuses such an FST itself (with its own message); inside an
// archive the entries after it would be misread, so it is refused here.
Outcome CutShort(bool in_archive) {
  return in_archive ? Problem("an archive entry is cut short") : Done();
}

// The fixed header. A bad magic number or a header cut short inside its fixed fields is
// left to OpenFst's own header reader, which refuses them; a type name longer than the
// bytes present is not: OpenFst would read it byte by byte into a string of the declared
// length.
Outcome ReadHeader(BoundedReader *r, Header *h) {
  int32_t magic = 0;
  if (!r->Get(&magic) || magic != kFstMagicNumber) return Done();
  if (!r->String(&h->fst_type, kMaxTypeNameBytes) || !r->String(&h->arc_type, kMaxTypeNameBytes)) {
    return Problem("the FST header declares a type name longer than the file holds");
  }
  if (!r->Get(&h->version) || !r->Get(&h->flags) || !r->Get(&h->properties) || !r->Get(&h->start) ||
      !r->Get(&h->num_states) || !r->Get(&h->num_arcs)) {
    return Done();
  }
  return GoOn();
}

Outcome CheckSymbolTable(BoundedReader *r) {
  int32_t magic = 0;
  std::string name;
  int64_t available_key = 0;
  int64_t size = 0;
  if (!r->Get(&magic) || magic != kSymbolTableMagicNumber) {
    return Problem("a symbol table of the FST has a bad magic number");
  }
  if (!r->String(&name, r->Left()) || !r->Get(&available_key) || !r->Get(&size) || size < 0 ||
      static_cast<uint64_t>(size) > r->Left() / kSymbolBytes) {
    return Problem("a symbol table of the FST declares more than the file holds");
  }
  std::string symbol;
  for (int64_t i = 0; i < size; ++i) {
    int64_t key = 0;
    if (!r->String(&symbol, r->Left()) || !r->Get(&key)) {
      return Problem("a symbol table of the FST declares more than the file holds");
    }
  }
  return GoOn();
}

Outcome CheckStart(const Header &h, int64_t num_states) {
  if (h.start < -1 || h.start >= num_states) {
    return Problem(Format("the start state %" PRId64 " is not one of the %" PRId64 " states",
                          h.start, num_states));
  }
  return Done();
}

// States (final weight, arc count, arcs) one after another. An FST that does not declare
// its number of states is read to the end of its bytes; inside an archive, where other
// entries follow, it is refused.
Outcome CheckVectorBody(BoundedReader *r, const Header &h, bool in_archive) {
  if (h.num_states < -1 || h.num_states > kMaxStates ||
      (h.num_states >= 0 && static_cast<uint64_t>(h.num_states) > r->Size() / kVectorStateBytes)) {
    return Problem(Format("the FST header declares %" PRId64 " states in a file of %" PRIu64
                          " bytes",
                          h.num_states, r->Size()));
  }
  if (h.num_states < 0 && in_archive) return Problem("an archive entry does not count its states");
  int64_t s = 0;
  for (; h.num_states < 0 ? r->Left() >= kWeightBytes : s < h.num_states; ++s) {
    float weight = 0;
    int64_t num_arcs = 0;
    if (!r->Get(&weight) || !r->Get(&num_arcs)) return CutShort(in_archive);
    if (num_arcs < 0 || static_cast<uint64_t>(num_arcs) > r->Size() / kArcBytes) {
      return Problem(Format("state %" PRId64 " of the FST declares %" PRId64
                            " arcs in a file of %" PRIu64 " bytes",
                            s, num_arcs, r->Size()));
    }
    if (!r->Skip(static_cast<uint64_t>(num_arcs) * kArcBytes)) return CutShort(in_archive);
    if (s == kMaxStates) return Problem("the FST has more states than a state id can count");
  }
  return CheckStart(h, s);
}

// A table of states (final weight, position and number of arcs, numbers of input and
// output epsilons), then the arcs; each state's arcs must lie inside the arc table.
Outcome CheckConstBody(BoundedReader *r, const Header &h, bool in_archive) {
  if (h.num_states < 0 || h.num_states > kMaxStates || h.num_arcs < 0 ||
      static_cast<uint64_t>(h.num_states) > r->Size() / kConstStateBytes ||
      static_cast<uint64_t>(h.num_arcs) > r->Size() / kArcBytes) {
    return Problem(Format("the FST header declares %" PRId64 " states and %" PRId64
                          " arcs in a file of %" PRIu64 " bytes",
                          h.num_states, h.num_arcs, r->Size()));
  }
  const bool aligned = h.version == kConstAlignedVersion || (h.flags & kIsAligned) != 0;
  if (aligned && !r->Align()) return CutShort(in_archive);
  const auto num_arcs = static_cast<uint64_t>(h.num_arcs);
  for (int64_t s = 0; s < h.num_states; ++s) {
    float weight = 0;
    uint32_t first = 0;
    uint32_t count = 0;
    uint32_t input_epsilons = 0;
    uint32_t output_epsilons = 0;
    if (!r->Get(&weight) || !r->Get(&first) || !r->Get(&count) || !r->Get(&input_epsilons) ||
        !r->Get(&output_epsilons)) {
      return CutShort(in_archive);
    }
    if (uint64_t{first} + count > num_arcs || input_epsilons > count || output_epsilons > count) {
      return Problem(Format("state %" PRId64 " of the FST has arcs %" PRIu32 " to %" PRIu64
                            " (%" PRIu32 " and %" PRIu32 " epsilons) of %" PRIu64,
                            s, first, uint64_t{first} + count, input_epsilons, output_epsilons,
                            num_arcs));
    }
  }
  if (aligned && !r->Align()) return CutShort(in_archive);
  if (!r->Skip(num_arcs * kArcBytes)) return CutShort(in_archive);
  return CheckStart(h, h.num_states);
}

bool IsStandardVectorOrConst(const Header &h) {
  return h.arc_type == "standard" && (h.fst_type == "vector" || h.fst_type == "const");
}

// One FST from the reader's position. `in_archive`: the FST must be one OpenFst's
// archive reader can read only after this check ("vector" or "const" of standard arcs),
// and must end where it says.
std::string CheckFst(BoundedReader *r, bool in_archive) {
  Header h;
  const Outcome header = ReadHeader(r, &h);
  if (header.done) {
    if (!header.problem.empty() || !in_archive) return header.problem;
    return "an archive entry is not an OpenFst binary FST";
  }
  if (!IsStandardVectorOrConst(h)) {
    // Standalone, the readers refuse these types by the header alone.
    if (!in_archive) return "";
    return "an archive entry is a " + h.fst_type + " FST of " + h.arc_type +
           " arcs; only vector and const FSTs of standard arcs are read";
  }
  const bool vector = h.fst_type == "vector";
  if (h.version < (vector ? kMinVectorVersion : kMinConstVersion)) {
    if (!in_archive) return "";  // OpenFst refuses it by its version
    return Format("an archive entry has FST version %" PRId32, h.version);
  }
  for (const int32_t flag : {kHasInputSymbols, kHasOutputSymbols}) {
    if ((h.flags & flag) == 0) continue;
    const Outcome symbols = CheckSymbolTable(r);
    if (symbols.done) return symbols.problem;
  }
  return (vector ? CheckVectorBody(r, h, in_archive) : CheckConstBody(r, h, in_archive)).problem;
}

// Entries one after another (a key, an FST) up to the empty key that ends the list. OpenFst
// ends the program when a key cannot be read, so a list cut short before its end is
// refused here.
std::string CheckSTList(BoundedReader *r) {
  std::string key;
  for (int64_t entry = 0;; ++entry) {
    if (!r->String(&key, r->Left())) {
      return Format("the archive is cut short before the key of entry %" PRId64, entry);
    }
    if (key.empty()) return "";
    const std::string problem = CheckFst(r, true);
    if (!problem.empty()) return "entry '" + key + "': " + problem;
  }
}

// Entries (a key, an FST) read one after another from the first indexed position, the
// first always and the others while the read position has not passed the last one; the index (one
// position per entry and their number) ends the file.
std::string CheckSTTable(BoundedReader *r) {
  int64_t num_entries = 0;
  if (r->Left() < sizeof(num_entries) || !r->SeekTo(r->End() - sizeof(num_entries)) ||
      !r->Get(&num_entries)) {
    return "the archive has no index";
  }
  if (num_entries <= 0) return "";
  const uint64_t entries_end = r->End() - sizeof(num_entries);
  const uint64_t index_bytes = static_cast<uint64_t>(num_entries) * sizeof(int64_t);
  if (static_cast<uint64_t>(num_entries) > entries_end / sizeof(int64_t) ||
      !r->SeekTo(entries_end - index_bytes)) {
    return Format("the archive index declares %" PRId64 " entries", num_entries);
  }
  const uint64_t index_begin = entries_end - index_bytes;
  int64_t first = 0;
  int64_t last = 0;
  for (int64_t i = 0; i < num_entries; ++i) {
    int64_t position = 0;
    if (!r->Get(&position)) return "the archive index is cut short";
    if (i == 0) first = position;
    last = position;
  }
  if (first < 0 || static_cast<uint64_t>(first) >= index_begin ||
      !r->SeekTo(static_cast<uint64_t>(first))) {
    return Format("the archive index starts at %" PRId64 ", outside the entries", first);
  }
  // The first entry is read whatever the index says of the last one.
  std::string key;
  for (int64_t entry = 0; entry == 0 || static_cast<int64_t>(r->Position()) <= last; ++entry) {
    if (r->Position() >= index_begin) return "the archive entries run into its index";
    if (!r->String(&key, index_begin - r->Position())) {
      return Format("the key of archive entry %" PRId64 " is cut short", entry);
    }
    const std::string problem = CheckFst(r, true);
    if (!problem.empty()) return "entry '" + key + "': " + problem;
    if (r->Position() > index_begin) return "entry '" + key + "' runs into the archive index";
  }
  return "";
}

// Runs `check` on a reader over the next `size` bytes and puts the stream back.
template <typename Check>
std::string WithRestoredPosition(std::istream &is, uint64_t size, Check check) {
  const std::streampos position = is.tellg();
  if (position < 0) return "the input cannot be read from a known position";
  BoundedReader r(is, size);
  std::string problem = check(&r);
  is.clear();
  is.seekg(position);
  return problem;
}

}  // namespace

std::string CheckFstLayout(std::istream &is, uint64_t size) {
  return WithRestoredPosition(is, size, [](BoundedReader *r) { return CheckFst(r, false); });
}

std::string CheckFarLayout(std::istream &is, uint64_t size) {
  return WithRestoredPosition(is, size, [](BoundedReader *r) -> std::string {
    int32_t magic = 0;
    int32_t version = 0;
    // OpenFst takes the magic number of a shorter file from the bytes there are (the
    // others zero): three bytes can make a list archive, whose reading then fails.
    const uint64_t magic_bytes = std::min<uint64_t>(sizeof(magic), r->Left());
    if (!r->Read(&magic, magic_bytes)) return "";
    if (magic_bytes < sizeof(magic)) {
      return magic == kSTListMagicNumber ? "the archive is cut short" : "";
    }
    if (magic == kFstMagicNumber) {
      r->SeekTo(r->Position() - sizeof(magic));
      return CheckFst(r, true);
    }
    if (magic != kSTTableMagicNumber && magic != kSTListMagicNumber) return "";
    if (!r->Get(&version) || version != kArchiveVersion) {
      return Format("the archive has version %" PRId32 "; version %" PRId32 " is read", version,
                    kArchiveVersion);
    }
    return magic == kSTListMagicNumber ? CheckSTList(r) : CheckSTTable(r);
  });
}

std::string CheckArcDestinations(const fst::Fst<fst::StdArc> &fst) {
  const int64_t num_states = fst::CountStates(fst);
  if (fst.Start() < fst::kNoStateId || fst.Start() >= num_states) {
    return Format("the start state %" PRId64 " is not one of the %" PRId64 " states",
                  static_cast<int64_t>(fst.Start()), num_states);
  }
  for (fst::StateIterator<fst::Fst<fst::StdArc>> s(fst); !s.Done(); s.Next()) {
    for (fst::ArcIterator<fst::Fst<fst::StdArc>> a(fst, s.Value()); !a.Done(); a.Next()) {
      if (a.Value().nextstate < 0 || a.Value().nextstate >= num_states) {
        return Format("arc %zu of state %d leads to state %d of %" PRId64, a.Position(), s.Value(),
                      a.Value().nextstate, num_states);
      }
    }
  }
  return "";
}

std::string CheckNegativeEpsilonCycles(const fst::Fst<fst::StdArc> &fst) {
  using Arc = fst::StdArc;
  // Strongly connected components of the input-epsilon arcs: an arc inside one lies on
  // a cycle of input epsilons.
  std::vector<Arc::StateId> scc;
  uint64_t props = 0;
  fst::SccVisitor<Arc> visitor(&scc, nullptr, nullptr, &props);
  fst::DfsVisit(fst, &visitor, fst::InputEpsilonArcFilter<Arc>());
  for (fst::StateIterator<fst::Fst<Arc>> s(fst); !s.Done(); s.Next()) {
    const Arc::StateId state = s.Value();
    for (fst::ArcIterator<fst::Fst<Arc>> a(fst, state); !a.Done(); a.Next()) {
      const Arc &arc = a.Value();
      if (arc.ilabel != 0 || !(arc.weight.Value() < 0)) continue;
      const auto from = static_cast<size_t>(state);
      const auto to = static_cast<size_t>(arc.nextstate);
      if (from < scc.size() && to < scc.size() && scc[from] == scc[to]) {
        return Format(
            "arc %zu of state %d has the negative weight %g on a cycle of input "
            "epsilons, which a search would follow for ever",
            a.Position(), state, arc.weight.Value());
      }
    }
  }
  return "";
}

std::optional<uint64_t> RemainingBytes(std::istream &is) {
  const std::streampos position = is.tellg();
  if (position < 0) return std::nullopt;
  is.seekg(0, std::ios::end);
  const std::streampos end = is.tellg();
  is.clear();
  is.seekg(position);
  if (end < position || !is) return std::nullopt;
  return static_cast<uint64_t>(end - position);
}

SeekableInput::SeekableInput(std::istream &is) : stream_(&is) {
  if (const std::optional<uint64_t> size = RemainingBytes(is)) {
    size_ = *size;
    return;
  }
  is.clear();
  std::string bytes{std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>()};
  size_ = bytes.size();
  copy_ = std::make_unique<std::istringstream>(std::move(bytes));
  stream_ = copy_.get();
}

SeekableInput::~SeekableInput() = default;

}  // namespace vornfst
