// Hotword files: phrases with boosting scores, encoded into token ids by each modeling
// unit (and an unknown one, which is fatal) against a small token table and BPE
// vocabulary, then built into the hotword graph that a decoder walks along the first
// phrase.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "csrc/context-graph.h"
#include "csrc/hotwords-encoding.h"
#include "csrc/symbol-table.h"
#include "fuzz/fuzz-support.h"
#include "tokmill/csrc/bpe-encoder.h"

namespace {

// Word pieces, letters, a few CJK characters and the bytes of byte-level BPE.
std::string Vocabulary(bool with_scores) {
  std::vector<std::string> pieces = {"\xe2\x96\x81HE", "LLO",          "\xe2\x96\x81WORLD",
                                     "\xe2\x96\x81",   "\xe4\xbd\xa0", "\xe5\xa5\xbd",
                                     "<unk>"};
  for (char c = 'A'; c <= 'Z'; ++c) pieces.emplace_back(1, c);
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof(name), "<0x%02X>", b);
    pieces.emplace_back(name);
  }
  std::string text;
  for (size_t i = 0; i < pieces.size(); ++i) {
    text += pieces[i] + " " +
            (with_scores ? "-" + std::to_string(pieces[i].size()) : std::to_string(i)) + "\n";
  }
  return text;
}

struct Tables {
  Tables() {
    std::istringstream tokens(Vocabulary(false));
    symbols = std::make_unique<trelvo::SymbolTable>(tokens);
    bpe = std::make_unique<tokmill::BpeEncoder>(
        trelvo::fuzzing::WriteScratchFile("bpe.vocab", Vocabulary(true)), 1);
  }
  std::unique_ptr<trelvo::SymbolTable> symbols;
  std::unique_ptr<tokmill::BpeEncoder> bpe;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  static const Tables tables;
  static const char *const kUnits[] = {"cjkchar", "bpe", "cjkchar+bpe", "bbpe", "phone"};
  const std::string unit = kUnits[data[0] % 5];
  trelvo::fuzzing::Survive([&] {
    std::istringstream is(std::string(reinterpret_cast<const char *>(data) + 1, size - 1));
    std::vector<std::vector<int32_t>> hotwords;
    std::vector<float> scores;
    trelvo::EncodeHotwords(is, unit, *tables.symbols, tables.bpe.get(), &hotwords, &scores);
    const trelvo::ContextGraph graph(hotwords, 1.5f, scores);
    const trelvo::ContextState *state = graph.root();
    for (const int32_t token : hotwords.empty() ? std::vector<int32_t>{} : hotwords[0]) {
      state = std::get<1>(graph.Advance(state, token));
    }
  });
  return 0;
}
