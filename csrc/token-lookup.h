// The symbol of a decoded token id for the recognizers that turn ids into text with a token
// table (CTC, transducers, Paraformer, SenseVoice): a network whose vocabulary is larger
// than the table gives ids the table lacks, which are logged and skipped instead of ending
// the program. Also the form in which a symbol is listed among a result's tokens.
#ifndef TRELVO_CSRC_TOKEN_LOOKUP_H_
#define TRELVO_CSRC_TOKEN_LOOKUP_H_

#include <cstdint>
#include <string>

#include "csrc/symbol-table.h"

namespace trelvo {

// Sets `symbol` to the table's symbol of `id` and returns true; for an id outside the
// table logs "Token id %d is not in tokens.txt. Skip it" and returns false.
bool LookupToken(const SymbolTable &table, int64_t id, std::string *symbol);

// `symbol` as a result's token list shows it: a symbol of one byte below 0x20 or above
// 0x7E (control characters, DEL, bytes from 0x80 up) becomes "<0x" and the byte in
// upper-case hexadecimal without leading zeros, then ">" (line feed gives <0xA>); any
// other symbol stays as it is.
std::string PrintableToken(std::string symbol);

}  // namespace trelvo

#endif  // TRELVO_CSRC_TOKEN_LOOKUP_H_
