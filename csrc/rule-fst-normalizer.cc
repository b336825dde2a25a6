#include "csrc/rule-fst-normalizer.h"

#include <algorithm>
#include <fstream>
#include <utility>

#include "csrc/log.h"
#include "fst/compose.h"
#include "fst/extensions/far/far.h"
#include "fst/shortest-path.h"
#include "fst/vector-fst.h"
#include "fst/verify.h"
#include "zizizud/csrc/fst-file-check.h"
#include "zizizud/csrc/vorn-fst-io.h"

namespace trelvo {

namespace {

using fst::StdArc;
using fst::StdVectorFst;

// A chain accepting exactly the bytes of `text`.
StdVectorFst LinearTextFst(const std::string &text) {
  StdVectorFst f;
  auto state = f.AddState();
  f.SetStart(state);
  for (const char c : text) {
    const auto next = f.AddState();
    const int label = static_cast<unsigned char>(c);
    f.AddArc(state, StdArc(label, label, StdArc::Weight::One(), next));
    state = next;
  }
  f.SetFinal(state, StdArc::Weight::One());
  const uint64_t props =
      fst::kString | fst::kAcyclic | fst::kUnweighted | fst::kILabelSorted | fst::kOLabelSorted;
  f.SetProperties(props, props);
  return f;
}

// The cheapest path of `input` composed with `rule` as a list of arcs; false when there
// is no path or the path is not a single chain.
bool CheapestPath(const StdVectorFst &input, const fst::Fst<StdArc> &rule,
                  std::vector<StdArc> *arcs) {
  StdVectorFst composed;
  fst::Compose(input, rule, &composed);
  StdVectorFst path;
  fst::ShortestPath(composed, &path, 1, false, false, StdArc::Weight::Zero(), fst::kNoStateId,
                    1e-6F);
  auto state = path.Start();
  if (state == fst::kNoStateId) return false;
  while (path.Final(state) == StdArc::Weight::Zero()) {
    if (path.NumArcs(state) != 1) return false;
    fst::ArcIterator<StdVectorFst> it(path, state);
    arcs->push_back(it.Value());
    state = it.Value().nextstate;
  }
  return true;
}

}  // namespace

RuleFstNormalizer::RuleFstNormalizer(const std::string &rule_fst)
    : rule_(vornfst::CastOrConvertToConstFst(vornfst::ReadFstVornGeneric(rule_fst))) {}

RuleFstNormalizer::RuleFstNormalizer(std::unique_ptr<fst::ConstFst<StdArc>> rule)
    : rule_(std::move(rule)) {}

RuleFstNormalizer::~RuleFstNormalizer() = default;

std::string RuleFstNormalizer::Normalize(const std::string &text, bool drop_epsilon_output) const {
  std::vector<StdArc> arcs;
  if (!CheapestPath(LinearTextFst(text), *rule_, &arcs)) return "";
  std::string out;
  for (const StdArc &arc : arcs) {
    if (arc.olabel == 0 && drop_epsilon_output) continue;
    out += static_cast<char>(arc.olabel);
  }
  return out;
}

std::string RuleFstNormalizer::NormalizePaired(
    const std::vector<std::string> &words, const std::vector<std::string> &pronunciations) const {
  if (words.size() != pronunciations.size()) return "";
  // One chain over all pairs: byte p of the word in, byte p of the pronunciation out (0
  // past the end of either). For each word byte, in order: its word and whether it lies
  // past the end of the pronunciation.
  StdVectorFst paired;
  auto state = paired.AddState();
  paired.SetStart(state);
  std::vector<std::pair<std::size_t, bool>> word_bytes;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string &w = words[i];
    const std::string &p = pronunciations[i];
    for (std::size_t k = 0; k < std::max(w.size(), p.size()); ++k) {
      const int ilabel = k < w.size() ? static_cast<unsigned char>(w[k]) : 0;
      const int olabel = k < p.size() ? static_cast<unsigned char>(p[k]) : 0;
      const auto next = paired.AddState();
      paired.AddArc(state, StdArc(ilabel, olabel, StdArc::Weight::One(), next));
      state = next;
      if (k < w.size()) word_bytes.emplace_back(i, k >= p.size());
    }
  }
  paired.SetFinal(state, StdArc::Weight::One());

  std::vector<StdArc> arcs;
  if (!CheapestPath(paired, *rule_, &arcs)) return "";
  std::string out;
  std::size_t next_byte = 0;    // index into word_bytes of the next word byte on the path
  bool last_byte_kept = false;  // the previous word byte went to the output
  for (const StdArc &arc : arcs) {
    bool keep_word_byte = false;
    if (arc.olabel >= 128) {
      out += static_cast<char>(arc.olabel);
    } else if (arc.olabel >= 1) {
      keep_word_byte = arc.ilabel != 0;
    }
    if (arc.ilabel == 0 || next_byte >= word_bytes.size()) continue;
    const auto [word, past_pronunciation] = word_bytes[next_byte];
    // Bytes of a word past its pronunciation meet no pronunciation byte; they follow
    // the word's byte before them, so that a word that passes through stays whole.
    if (past_pronunciation && arc.olabel == 0 && next_byte > 0 &&
        word_bytes[next_byte - 1].first == word) {
      keep_word_byte = last_byte_kept;
    }
    if (keep_word_byte) out += static_cast<char>(arc.ilabel);
    last_byte_kept = keep_word_byte;
    ++next_byte;
  }
  return out;
}

namespace {

// Refuses an archive whose index or entries declare more than the file holds, before
// OpenFst's archive reader allocates or reads by those sizes.
void CheckRuleFstArchive(const std::string &far) {
  std::ifstream is(far, std::ios::binary);
  if (!is) return;  // the archive reader reports it
  const std::string problem = vornfst::CheckFarLayout(is, vornfst::RemainingBytes(is).value_or(0));
  if (!problem.empty()) {
    TRELVO_FATAL("Rule far '%s' is not a valid FST archive: %s", far.c_str(), problem.c_str());
  }
}

}  // namespace

std::vector<std::unique_ptr<RuleFstNormalizer>> ReadRuleFstArchive(const std::string &far) {
  CheckRuleFstArchive(far);
  std::unique_ptr<fst::FarReader<StdArc>> reader(fst::FarReader<StdArc>::Open(far));
  if (reader == nullptr) TRELVO_FATAL("Rule far '%s' is not an FST archive", far.c_str());
  std::vector<std::unique_ptr<RuleFstNormalizer>> normalizers;
  for (; !reader->Done(); reader->Next()) {
    const fst::Fst<StdArc> *entry = reader->GetFst();
    if (entry == nullptr || reader->Error()) {
      TRELVO_FATAL("Cannot read FST '%s' of rule far '%s'", reader->GetKey().c_str(), far.c_str());
    }
    // Arcs to states that do not exist would crash the conversion and composition;
    // OpenFst logs the reason.
    if (!fst::Verify(*entry)) {
      TRELVO_FATAL("FST '%s' of rule far '%s' is not a valid FST", reader->GetKey().c_str(),
                   far.c_str());
    }
    const std::string cycles = vornfst::CheckNegativeEpsilonCycles(*entry);
    if (!cycles.empty()) {
      TRELVO_FATAL("FST '%s' of rule far '%s' is not a valid FST: %s", reader->GetKey().c_str(),
                   far.c_str(), cycles.c_str());
    }
    // The reader owns its entries: convert a copy.
    std::unique_ptr<fst::Fst<StdArc>> copy(entry->Copy());
    normalizers.push_back(
        std::make_unique<RuleFstNormalizer>(vornfst::CastOrConvertToConstFst(std::move(copy))));
  }
  return normalizers;
}

}  // namespace trelvo
