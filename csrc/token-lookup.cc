#include "csrc/token-lookup.h"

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

}  // namespace trelvo
