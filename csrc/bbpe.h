// The byte tables of byte-level BPE vocabularies, which spell every byte of a UTF-8 text
// as one printable character. Hotword encoding spells phrases with the first table; the
// token table turns decoded symbols back into bytes with the second.
#ifndef TRELVO_CSRC_BBPE_H_
#define TRELVO_CSRC_BBPE_H_

#include <cstdint>
#include <string>
#include <unordered_map>

namespace trelvo {

// Byte -> UTF-8 of its character; 256 entries. Built once, on the first call.
const std::unordered_map<uint8_t, std::string> &GetByteToUnicodeTable();

// UTF-8 of a character -> byte; the 256 inverse entries plus U+2047, which also maps to
// the blank (32). Built once, on the first call.
const std::unordered_map<std::string, uint8_t> &GetUnicodeToByteTable();

}  // namespace trelvo

#endif  // TRELVO_CSRC_BBPE_H_
