// The token table of every recognizer that emits token ids: id -> symbol and symbol -> id,
// read once from tokens.txt ("symbol id" per line). Knows byte tokens "<0x00>".."<0xFF>",
// byte-level BPE vocabularies and Base64-encoded symbols.
#ifndef TRELVO_CSRC_SYMBOL_TABLE_H_
#define TRELVO_CSRC_SYMBOL_TABLE_H_

#include <cstdint>
#include <istream>
#include <string>
#include <unordered_map>

namespace trelvo {

// Reads tokens.txt lines into symbol -> id (returned) and, when given, id -> symbol. The
// first line that names a symbol, and the first that names an id, win. A line that holds
// only an id stands for the blank symbol " ". A single field that is not an id logs
// "Error: <line>" and is skipped; anything after the id is fatal.
std::unordered_map<std::string, int32_t> ReadTokens(
    std::istream &is, std::unordered_map<int32_t, std::string> *id_to_symbol = nullptr);

class SymbolTable {
 public:
  using SymbolToId = std::unordered_map<std::string, int32_t>;

  SymbolTable() = default;
  // A file that cannot be opened gives an empty table (the configuration checks have
  // tested that it exists).
  explicit SymbolTable(const std::string &filename);
  explicit SymbolTable(std::istream &is);

  bool Contains(int32_t id) const { return id_to_symbol_.count(id) > 0; }
  bool Contains(const std::string &symbol) const { return symbol_to_id_.count(symbol) > 0; }

  // The symbol of `id`: a leading U+2581 becomes a blank (unless the vocabulary is byte
  // level) and a byte token "<0xHH>" becomes its byte (when the table has byte tokens).
  // Throws std::out_of_range for an id the table lacks: callers test Contains first.
  std::string operator[](int32_t id) const;
  // The id of `symbol`; throws std::out_of_range when the table lacks it.
  int32_t operator[](const std::string &symbol) const;

  int32_t NumSymbols() const { return static_cast<int32_t>(id_to_symbol_.size()); }
  bool is_bbpe() const { return is_bbpe_; }

  // Replaces every symbol by its Base64 decoding (a lone blank becomes empty).
  void ApplyBase64Decode();

  // Turns a concatenation of byte-level BPE symbols back into UTF-8; the text unchanged
  // when the vocabulary is not byte level.
  std::string DecodeByteBpe(const std::string &text) const;

  // Every (symbol, id) pair of the symbol -> id map.
  SymbolToId::const_iterator begin() const { return symbol_to_id_.begin(); }
  SymbolToId::const_iterator end() const { return symbol_to_id_.end(); }

 private:
  void Init(std::istream &is);

  SymbolToId symbol_to_id_;
  std::unordered_map<int32_t, std::string> id_to_symbol_;
  bool has_byte_tokens_ = false;
  int32_t byte_token_offset_ = 0;  // id of "<0x00>" when has_byte_tokens_
  bool is_bbpe_ = false;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_SYMBOL_TABLE_H_
