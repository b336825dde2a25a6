// The byte tables of byte-level BPE vocabularies, which spell every byte of a UTF-8 text
// as one printable character. Hotword encoding spells phrases with the first table; the
// token table turns decoded symbols back into bytes with the second. The tokenizers of the
// language-model recognizers use a second alphabet, GetByteLevelAlphabet.
#ifndef TRELVO_CSRC_BBPE_H_
#define TRELVO_CSRC_BBPE_H_

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace trelvo {

// Byte -> UTF-8 of its character; 256 entries. Built once, on the first call.
const std::unordered_map<uint8_t, std::string> &GetByteToUnicodeTable();

// UTF-8 of a character -> byte; the 256 inverse entries plus U+2047, which also maps to
// the blank (32). Built once, on the first call.
const std::unordered_map<std::string, uint8_t> &GetUnicodeToByteTable();

// The byte alphabet of the language-model tokenizers: the 188 bytes 33-126, 161-172 and
// 174-255 stand for the code point of the same number; the other 68 bytes (0-32, 127-160
// and 173), in ascending order, for U+0100 onwards, so that space is U+0120 and line feed
// U+010A.
struct ByteLevelAlphabet {
  std::array<std::string, 256> chars;              // byte -> UTF-8 of its character
  std::unordered_map<std::string, uint8_t> bytes;  // the inverse: 256 entries
};

// Built once, on the first call (also when first calls race).
const ByteLevelAlphabet &GetByteLevelAlphabet();

// The largest token id the language-model tokenizers accept. Their id tables hold one
// entry per id up to the largest, so a stray huge id in a vocabulary file would take
// gigabytes.
constexpr int32_t kMaxByteLevelTokenId = (1 << 24) - 1;

}  // namespace trelvo

#endif  // TRELVO_CSRC_BBPE_H_
