/*
 * Tests SymbolTable on token lists built in memory through FromText, plus one real file. It covers
 * line parsing with its logged or fatal errors, first entry winning on duplicates, and
 * out_of_range on unknown keys. It also covers byte tokens turned into raw bytes, detection and
 * decoding of byte-level vocabularies, base64 decoding of symbols, and iteration.
 */
#include "csrc/symbol-table.h"

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "gtest/gtest.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

const std::string kMark = "\xe2\x96\x81";  // U+2581

// Builds a table through the istream constructor.
SymbolTable FromText(const std::string &text) {
  std::istringstream is(text);
  return SymbolTable(is);
}

TEST(SymbolTableTest, ReadsLinesAndSkipsBadSingleFields) {
  ::testing::internal::CaptureStderr();
  // The padded b line is trimmed and "7" alone becomes the blank. "abc", the empty line and "-1"
  // are logged and skipped. Of the two x lines, the symbol keeps id 1 while id 2 still maps to x.
  const SymbolTable table = FromText("a 5\n  b 6 \r\n7\nabc\n\n-1\nx 1\nx 2\n\ty\t3\n");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(table.NumSymbols(), 6);  // 5, 6, 7, 1, 2, 3
  EXPECT_EQ(table["a"], 5);
  EXPECT_EQ(table["b"], 6);
  EXPECT_EQ(table[7], " ");  // a line holding only an id stands for the blank
  EXPECT_EQ(table["x"], 1);  // the first line naming a symbol wins
  EXPECT_EQ(table[2], "x");
  EXPECT_EQ(table["y"], 3);
  EXPECT_FALSE(table.Contains("abc"));
  EXPECT_NE(err.find("Error: abc\n"), std::string::npos);
  EXPECT_NE(err.find("Error: -1\n"), std::string::npos);
  EXPECT_NE(err.find("Error: \n"), std::string::npos);  // the empty line
}

// Duplicate id: id 1 keeps "a", yet "b" is still entered in the symbol map.
TEST(SymbolTableTest, FirstIdWins) {
  const SymbolTable table = FromText("a 1\nb 1\n");
  EXPECT_EQ(table[1], "a");
  EXPECT_EQ(table["b"], 1);
}

// A line whose second field is not a lone integer ends the process with code 255, even after a
// valid line.
TEST(SymbolTableTest, AnythingAfterTheIdIsFatal) {
  for (const std::string line : {"a 5 6", "abc def", "abc 12x"}) {
    EXPECT_EXIT(FromText("ok 1\n" + line + "\n"), ::testing::ExitedWithCode(255), "Error: " + line)
        << line;
  }
}

// A file that cannot be opened reads as no lines, not as an error.
TEST(SymbolTableTest, MissingFileGivesAnEmptyTable) {
  const SymbolTable table("/nonexistent/tokens.txt");
  EXPECT_EQ(table.NumSymbols(), 0);
  EXPECT_FALSE(table.is_bbpe());
}

TEST(SymbolTableTest, UnknownIdsAndSymbolsRaiseOutOfRange) {
  const SymbolTable table = FromText("a 1\n");
  EXPECT_FALSE(table.Contains(2));
  EXPECT_THROW(table[2], std::out_of_range);
  EXPECT_THROW(table["b"], std::out_of_range);
  try {
    table[42];
  } catch (const std::out_of_range &e) {
    EXPECT_NE(std::string(e.what()).find("42"), std::string::npos);
  }
}

// <blk>, <unk> and <s> take ids 0 to 2, and <0x00> to <0xFF> take ids 3 to 258, so the last two
// are 255 apart and byte tokens are enabled. The marked hello gets a leading space because the
// table is not byte-level.
TEST(SymbolTableTest, ByteTokensBecomeBytes) {
  std::string text = "<blk> 0\n<unk> 1\n<s> 2\n";
  for (int b = 0; b < 256; ++b) {
    char sym[8];
    std::snprintf(sym, sizeof(sym), "<0x%02X>", b);
    text += std::string(sym) + " " + std::to_string(3 + b) + "\n";
  }
  text += kMark + "hello 259\n";
  const SymbolTable table = FromText(text);
  EXPECT_EQ(table[3 + 0x41], "A");
  EXPECT_EQ(table[3 + 0xE4], "\xe4");
  EXPECT_EQ(table[3 + 0x0A], "<0x0A>");  // one-digit values never match
  EXPECT_EQ(table[259], " hello");
  EXPECT_FALSE(table.is_bbpe());
}

// Here <0x00> and <0xFF> are 256 apart, so no byte token is converted.
TEST(SymbolTableTest, ByteTokensNeedTheirIdsExactly255Apart) {
  const SymbolTable table = FromText("<0x00> 3\n<0x41> 68\n<0xFF> 259\n");
  EXPECT_EQ(table[68], "<0x41>");
}

// A vocabulary written in the printable byte alphabet (lead bytes up to 0xC6).
std::string ByteLevelVocabulary() {
  return "a 0\nb 1\nab 2\ncd 3\n\xc4\xa0 4\n\xc6\xa6 5\n" + kMark + " 6\n" + kMark + "ab 7\n";
}

// A table is byte-level only when no byte above 0xC6 appears after the marks and some symbol
// reaches 0xC6; an empty table never is.
TEST(SymbolTableTest, DetectsByteLevelVocabularies) {
  const SymbolTable bbpe = FromText(ByteLevelVocabulary());
  EXPECT_TRUE(bbpe.is_bbpe());
  EXPECT_EQ(bbpe[7], kMark + "ab");  // the mark stays in a byte-level table

  EXPECT_FALSE(FromText("a 0\n\xc4\xa0 1\n").is_bbpe());              // highest byte below 0xC6
  EXPECT_FALSE(FromText("a 0\n\xc6\xa6 1\n\xc7\x80 2\n").is_bbpe());  // a byte above 0xC6
  EXPECT_FALSE(FromText("").is_bbpe());
}

TEST(SymbolTableTest, DecodesByteLevelText) {
  const SymbolTable bbpe = FromText(ByteLevelVocabulary());
  // The first mark adds nothing to empty output; the second adds one space after b.
  EXPECT_EQ(bbpe.DecodeByteBpe(kMark + "ab" + kMark + "cd"), "ab cd");
  // U+0120 stands for byte 127 and U+01A6 for byte 255.
  EXPECT_EQ(bbpe.DecodeByteBpe("x\xc4\xa0y"), "x\x7fy");
  EXPECT_EQ(bbpe.DecodeByteBpe("\xc6\xa6"), "\xff");
  // U+00C0 is neither in the alphabet nor printable ASCII: dropped with a log line.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(bbpe.DecodeByteBpe("\xe4\xbd\xa0" + kMark + "a"), "a");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Skip OOV: "), std::string::npos);

  const SymbolTable plain = FromText("a 1\n");
  EXPECT_EQ(plain.DecodeByteBpe(kMark + "ab"), kMark + "ab");
}

// The bare id line holds the blank, which becomes the empty string; afterwards lookups use the
// decoded text only.
TEST(SymbolTableTest, Base64DecodesEverySymbol) {
  SymbolTable table = FromText("SGVsbG8= 0\nV29ybGQ= 1\n2\n");
  table.ApplyBase64Decode();
  EXPECT_EQ(table[0], "Hello");
  EXPECT_EQ(table[1], "World");
  EXPECT_EQ(table[2], "");
  EXPECT_EQ(table["World"], 1);
  EXPECT_FALSE(table.Contains("V29ybGQ="));
}

// Iteration yields each symbol once with its first id, so c pairs with 3.
TEST(SymbolTableTest, WalksEverySymbolAndId) {
  const SymbolTable table = FromText("a 1\nb 2\nc 3\nc 4\n");
  std::map<std::string, int32_t> seen;
  for (const auto &[symbol, id] : table) seen[symbol] = id;
  EXPECT_EQ(seen, (std::map<std::string, int32_t>{{"a", 1}, {"b", 2}, {"c", 3}}));
}

TEST(SymbolTableTest, ReadsAFile) {
  testing::TempDir dir;
  testing::WriteTextFile(dir.File("tokens.txt"), "<blk> 0\nhello 1\n");
  const SymbolTable table(dir.File("tokens.txt"));
  EXPECT_EQ(table[1], "hello");
}

}  // namespace
}  // namespace trelvo
