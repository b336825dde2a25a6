// The symbol of a decoded token id for the recognizers that turn ids into text with a token
// table (Paraformer, SenseVoice): a network whose vocabulary is larger than the table
// gives ids the table lacks, which are logged and skipped instead of ending the program.
#ifndef TRELVO_CSRC_TOKEN_LOOKUP_H_
#define TRELVO_CSRC_TOKEN_LOOKUP_H_

#include <cstdint>
#include <string>

#include "csrc/symbol-table.h"

namespace trelvo {

// Sets `symbol` to the table's symbol of `id` and returns true; for an id outside the
// table logs "Token id %d is not in tokens.txt. Skip it" and returns false.
bool LookupToken(const SymbolTable &table, int64_t id, std::string *symbol);

}  // namespace trelvo

#endif  // TRELVO_CSRC_TOKEN_LOOKUP_H_
