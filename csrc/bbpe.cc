#include "csrc/bbpe.h"

#include "csrc/text-utils.h"

namespace trelvo {
namespace {

// The character of each byte: printable ASCII stands for itself, bytes 0-31 become
// U+0100-U+011F, and bytes 127-255 take the code points from U+0120 upward, skipping
// six that some tokenizers treat specially.
std::u32string ByteCharacters() {
  std::u32string chars(256, 0);
  char32_t next = 0x120;
  for (int b = 0; b < 256; ++b) {
    if (b < 32) {
      chars[b] = 0x100 + b;
    } else if (b < 127) {
      chars[b] = b;
    } else {
      while (next == 0x132 || next == 0x133 || next == 0x13F || next == 0x140 || next == 0x149 ||
             next == 0x17F) {
        ++next;
      }
      chars[b] = next++;
    }
  }
  return chars;
}

// Whether byte b stands for the code point of its own number in the language-model
// alphabet.
bool IsPrintableByte(int b) { return (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || b >= 174; }

}  // namespace

const std::unordered_map<uint8_t, std::string> &GetByteToUnicodeTable() {
  // Function-local statics are built once, also when the first calls race.
  static const std::unordered_map<uint8_t, std::string> table = [] {
    std::unordered_map<uint8_t, std::string> t;
    const std::u32string chars = ByteCharacters();
    for (int b = 0; b < 256; ++b) t[static_cast<uint8_t>(b)] = Utf32ToUtf8({chars[b]});
    return t;
  }();
  return table;
}

const std::unordered_map<std::string, uint8_t> &GetUnicodeToByteTable() {
  static const std::unordered_map<std::string, uint8_t> table = [] {
    std::unordered_map<std::string, uint8_t> t;
    for (const auto &[byte, text] : GetByteToUnicodeTable()) t[text] = byte;
    t["\xe2\x81\x87"] = 32;  // U+2047
    return t;
  }();
  return table;
}

const ByteLevelAlphabet &GetByteLevelAlphabet() {
  static const ByteLevelAlphabet alphabet = [] {
    ByteLevelAlphabet a;
    char32_t next = 0x100;
    for (int b = 0; b < 256; ++b) {
      const char32_t c = IsPrintableByte(b) ? static_cast<char32_t>(b) : next++;
      a.chars[b] = Utf32ToUtf8({c});
      a.bytes[a.chars[b]] = static_cast<uint8_t>(b);
    }
    return a;
  }();
  return alphabet;
}

}  // namespace trelvo
