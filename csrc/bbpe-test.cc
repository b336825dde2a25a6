/*
 * Checks the byte tables of bbpe at the bytes where a mapping moves to a new range, and checks
 * that each inverse undoes its forward table. Char encodes one code point as UTF-8 so that it can
 * be compared with table entries.
 */
#include "csrc/bbpe.h"

#include <gtest/gtest.h>

#include "csrc/text-utils.h"

namespace trelvo {
namespace {

std::string Char(char32_t c) { return Utf32ToUtf8({c}); }

TEST(BbpeTest, ByteToCharacterBoundaries) {
  const auto &table = GetByteToUnicodeTable();
  ASSERT_EQ(table.size(), 256u);
  const struct {
    uint8_t byte;
    char32_t c;
  } cases[] = {{0, 0x100},   {31, 0x11F},  {32, U' '},   {126, U'~'},  {127, 0x120}, {144, 0x131},
               {145, 0x134}, {163, 0x148}, {164, 0x14A}, {216, 0x17E}, {217, 0x180}, {255, 0x1A6}};
  for (const auto &c : cases) EXPECT_EQ(table.at(c.byte), Char(c.c)) << int{c.byte};
  // A lead byte of at most 0xC6 means each character is ASCII or lies below U+01C0; for example
  // 255 -> U+01A6 starts with 0xC6.
  for (const auto &[byte, text] : table) EXPECT_LE(static_cast<uint8_t>(text[0]), 0xC6);
}

TEST(BbpeTest, InverseTable) {
  const auto &inverse = GetUnicodeToByteTable();
  // The 256 inverse entries plus the extra U+2047 entry.
  EXPECT_EQ(inverse.size(), 257u);
  EXPECT_EQ(inverse.at(" "), 32);
  EXPECT_EQ(inverse.at("\xe2\x81\x87"), 32);
  // Code points the forward table skips, and DEL, which byte 127 does not keep, have no byte.
  for (const char32_t skipped : {0x132, 0x133, 0x13F, 0x140, 0x149, 0x17F, 0x7F}) {
    EXPECT_EQ(inverse.count(Char(skipped)), 0u) << skipped;
  }
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(inverse.at(GetByteToUnicodeTable().at(static_cast<uint8_t>(b))), b);
  }
}

TEST(BbpeTest, ByteLevelAlphabet) {
  const ByteLevelAlphabet &a = GetByteLevelAlphabet();
  const struct {
    uint8_t byte;
    char32_t c;
  } cases[] = {{0, 0x100},   {10, 0x10A}, {32, 0x120}, {33, U'!'},   {126, U'~'}, {127, 0x121},
               {160, 0x142}, {161, 0xA1}, {172, 0xAC}, {173, 0x143}, {174, 0xAE}, {255, 0xFF}};
  for (const auto &c : cases) EXPECT_EQ(a.chars[c.byte], Char(c.c)) << int{c.byte};
  ASSERT_EQ(a.bytes.size(), 256u);
  // 256 entries in the inverse mean that no two bytes share a character.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(a.bytes.at(a.chars[b]), b);
}

}  // namespace
}  // namespace trelvo
