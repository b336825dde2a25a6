/*
 * Reads a token list of "symbol id" lines into two maps, symbol to id and id to symbol, keeping
 * the first entry for a repeated key. It then decides from the symbols whether the vocabulary is
 * byte-level and whether byte tokens <0x00> to <0xFF> are present with consecutive ids. Lookup by
 * id turns a leading word-start mark into a space, except in byte-level tables, and a byte token
 * into its byte. DecodeByteBpe maps byte-level text back to bytes, and ApplyBase64Decode rewrites
 * every symbol.
 */
#include "csrc/symbol-table.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "csrc/base64-decode.h"
#include "csrc/bbpe.h"
#include "csrc/log.h"
#include "csrc/text-utils.h"

namespace trelvo {
namespace {

// U+2581, the word-start mark of sentencepiece vocabularies.
constexpr char kMark[] = "\xe2\x96\x81";
constexpr size_t kMarkSize = 3;
constexpr unsigned char kHighestByteLevelLead = 0xC6;

// False for strings shorter than the mark, since compare then checks fewer bytes than the mark
// holds.
bool StartsWithMark(const std::string &s) { return s.compare(0, kMarkSize, kMark) == 0; }

unsigned char MaxByte(const std::string &s, size_t from) {
  unsigned char m = 0;
  for (size_t i = from; i < s.size(); ++i) m = std::max(m, static_cast<unsigned char>(s[i]));
  return m;
}

// A byte-level vocabulary writes every symbol (after its word-start marks) in the
// printable alphabet of the byte tables, whose highest lead byte is 0xC6, and uses it.
bool IsByteLevel(const SymbolTable::SymbolToId &symbol_to_id) {
  if (symbol_to_id.empty()) return false;
  unsigned char greatest = 0;
  for (const auto &entry : symbol_to_id) {
    const std::string &s = entry.first;
    // Every leading mark is skipped; start never passes the end, because it grows only after a
    // full match.
    size_t start = 0;
    while (s.compare(start, kMarkSize, kMark) == 0) start += kMarkSize;
    if (MaxByte(s, start) > kHighestByteLevelLead) return false;
    greatest = std::max(greatest, MaxByte(s, StartsWithMark(s) ? kMarkSize : 0));
  }
  // A table whose largest byte is 0xC4, for example, is not byte-level because no symbol reaches
  // the top of the alphabet.
  return greatest == kHighestByteLevelLead;
}

// The text of `value` in upper-case hexadecimal without leading zeros.
std::string UpperHex(int32_t value) {
  char buf[16];
  // 0x41 gives "41" and 0x0A gives "A".
  std::snprintf(buf, sizeof(buf), "%X", static_cast<unsigned>(value));
  return buf;
}

bool IsPrintableAscii(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

}  // namespace

std::unordered_map<std::string, int32_t> ReadTokens(
    std::istream &is, std::unordered_map<int32_t, std::string> *id_to_symbol) {
  std::unordered_map<std::string, int32_t> symbol_to_id;
  std::string raw;
  while (std::getline(is, raw)) {
    const std::string line = TrimSpaces(raw);
    std::istringstream fields(line);
    std::string symbol;
    fields >> symbol;
    int32_t id = -1;
    // Only one field was on the line, or none for an empty line, whose id parse then fails.
    if ((fields >> std::ws).eof()) {
      // One field: it is the id of the blank symbol.
      id = StringToIntOr(symbol, -1);
      // -1 is also the failure value, so a line holding "-1" is logged and skipped like a
      // non-number.
      if (id == -1) {
        TRELVO_LOGE("Error: %s", line.c_str());
        continue;
      }
      symbol = " ";
    } else if (!(fields >> id) || !(fields >> std::ws).eof()) {
      // With two or more fields, the second must be an integer that ends the line; otherwise the
      // process stops.
      TRELVO_FATAL("Error: %s", line.c_str());
    }
    // emplace leaves an existing key untouched, so the first line for an id or for a symbol wins.
    if (id_to_symbol != nullptr) id_to_symbol->emplace(id, symbol);
    symbol_to_id.emplace(symbol, id);
  }
  return symbol_to_id;
}

SymbolTable::SymbolTable(const std::string &filename) {
  std::ifstream is(filename);
  Init(is);
}

SymbolTable::SymbolTable(std::istream &is) { Init(is); }

void SymbolTable::Init(std::istream &is) {
  symbol_to_id_ = ReadTokens(is, &id_to_symbol_);
  is_bbpe_ = IsByteLevel(symbol_to_id_);
  // Byte tokens count as laid out in order only when <0x00> and <0xFF> are exactly 255 ids apart;
  // the subtraction is done in 64 bits so extreme ids cannot overflow.
  const auto first = symbol_to_id_.find("<0x00>");
  const auto last = symbol_to_id_.find("<0xFF>");
  if (first != symbol_to_id_.end() && last != symbol_to_id_.end() &&
      static_cast<int64_t>(last->second) - first->second == 255) {
    has_byte_tokens_ = true;
    byte_token_offset_ = first->second;
  }
}

std::string SymbolTable::operator[](int32_t id) const {
  const auto it = id_to_symbol_.find(id);
  if (it == id_to_symbol_.end()) {
    throw std::out_of_range("Token id " + std::to_string(id) + " is not in the token table");
  }
  std::string sym = it->second;
  if (!is_bbpe_ && sym.size() >= kMarkSize && StartsWithMark(sym)) {
    sym.replace(0, kMarkSize, " ");
  }
  // Only six-character <0x..> symbols qualify, and the id's offset from <0x00> must print as the
  // same hex digits. With <0x00> at 3, id 68 gives 0x41, UpperHex gives "41", which matches, and
  // the result is the single byte A.
  if (has_byte_tokens_ && sym.size() == 6 && sym.compare(0, 3, "<0x") == 0 && sym[5] == '>') {
    const int64_t value = static_cast<int64_t>(id) - byte_token_offset_;
    if (value >= 0 && value <= 0xFF && sym.compare(3, 2, UpperHex(value)) == 0) {
      return std::string(1, static_cast<char>(value));
    }
  }
  return sym;
}

int32_t SymbolTable::operator[](const std::string &symbol) const {
  const auto it = symbol_to_id_.find(symbol);
  if (it == symbol_to_id_.end()) {
    throw std::out_of_range("Symbol '" + symbol + "' is not in the token table");
  }
  return it->second;
}

void SymbolTable::ApplyBase64Decode() {
  symbol_to_id_.clear();
  for (auto &[id, sym] : id_to_symbol_) {
    // The blank becomes the empty string instead of being decoded, and symbol_to_id_ is rebuilt
    // from the new texts.
    sym = sym == " " ? std::string() : Base64Decode(sym);
    symbol_to_id_[sym] = id;
  }
}

std::string SymbolTable::DecodeByteBpe(const std::string &text) const {
  if (!is_bbpe_) return text;
  const auto &unicode_to_byte = GetUnicodeToByteTable();
  std::string out;
  for (const auto &unit : SplitUtf8(text)) {
    if (unit == kMark) {
      // A mark becomes one space only after printable, non-space output, so the text never starts
      // with a space and marks in a row give a single space.
      if (!out.empty() && IsPrintableAscii(out.back()) && out.back() != ' ') out += ' ';
    } else if (const auto it = unicode_to_byte.find(unit); it != unicode_to_byte.end()) {
      out += static_cast<char>(it->second);
    } else if (!unit.empty() && IsPrintableAscii(unit[0])) {
      // Printable ASCII that the table does not map is copied as is; anything else is logged and
      // dropped.
      out += unit;
    } else {
      TRELVO_LOGE("Skip OOV: %s from %s", unit.c_str(), text.c_str());
    }
  }
  return out;
}

}  // namespace trelvo
