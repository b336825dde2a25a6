/*
 * Maps decoded ids to table symbols, logging and rejecting missing ids, and spells out one-byte
 * symbols outside printable ASCII in hexadecimal.
 */
#include "csrc/token-lookup.h"

#include <array>
#include <cstdio>

#include "csrc/log.h"

namespace trelvo {

bool LookupToken(const SymbolTable &table, int64_t id, std::string *symbol) {
  const auto id32 = static_cast<int32_t>(id);
  if (!table.Contains(id32)) {
    TRELVO_LOGE("Token id %d is not in tokens.txt. Skip it", id32);
    return false;
  }
  *symbol = table[id32];
  return true;
}

std::string PrintableToken(std::string symbol) {
  if (symbol.size() != 1 || (symbol[0] >= 0x20 && symbol[0] <= 0x7e)) return symbol;
  std::array<char, 8> buf{};
  // For example, byte 0xE4 gives "<0xE4>"; the unsigned cast keeps bytes above 0x7F from printing
  // as negative.
  std::snprintf(buf.data(), buf.size(), "<0x%X>", static_cast<unsigned char>(symbol[0]));
  return buf.data();
}

}  // namespace trelvo
