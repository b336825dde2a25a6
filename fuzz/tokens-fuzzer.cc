// Token tables (tokens.txt): reading, the lookups of every id, byte-level BPE decoding
// and Base64 decoding of the symbols.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "csrc/symbol-table.h"
#include "fuzz/fuzz-support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  trelvo::fuzzing::Survive([&] {
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::istringstream is(text);
    trelvo::SymbolTable table(is);
    std::string joined;
    for (const auto &[symbol, id] : table) {
      if (table.Contains(id)) joined += table[id];
      table[symbol];
    }
    table.DecodeByteBpe(joined);
    table.ApplyBase64Decode();
  });
  return 0;
}
