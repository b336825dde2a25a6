/*
 * Tests the text helpers with gtest, mostly as tables of input and expected output that are
 * checked in a loop, streaming the input into each failure message. Output arguments start with a
 * sentinel ("stale", 555, 9) so the cases show whether a function clears its output first or
 * leaves it untouched on failure. SplitUtf8's logging is checked by capturing stderr around the
 * call and searching for the logged byte position.
 */
#include "csrc/text-utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace trelvo {
namespace {

using Strings = std::vector<std::string>;

TEST(TextUtilsTest, EscapeJsonString) {
  EXPECT_EQ(EscapeJsonString(""), "\"\"");
  EXPECT_EQ(EscapeJsonString("a\"b\\c\td\x01"
                             "e\x1b"),
            R"("a\"b\\c\td\u0001e\u001b")");
  // DEL 0x7f passes unchanged because only bytes below 0x20 are escaped.
  EXPECT_EQ(EscapeJsonString("\b\f\n\r\x7f"), "\"\\b\\f\\n\\r\x7f\"");
  EXPECT_EQ(EscapeJsonString("Wörld 你好"), "\"Wörld 你好\"");
}

TEST(TextUtilsTest, SplitStringToVector) {
  struct Case {
    std::string text;
    bool omit_empty;
    Strings expected;
  };
  // The delimiter set ", " cuts at either a comma or a blank. Empty text yields one empty field
  // unless omit_empty is set.
  const Case cases[] = {
      {"", false, {""}},
      {"", true, {}},
      {"a,,b,", false, {"a", "", "b", ""}},
      {"a,,b,", true, {"a", "b"}},
      {"a b,c", false, {"a", "b", "c"}},
  };
  for (const auto &c : cases) {
    // The "stale" entry must be gone afterwards, which shows that the output is cleared before
    // filling.
    Strings out = {"stale"};
    SplitStringToVector(c.text, ", ", c.omit_empty, &out);
    EXPECT_EQ(out, c.expected) << c.text;
  }
}

TEST(TextUtilsTest, TrimAndSplitByComma) {
  EXPECT_EQ(TrimSpaces(" \t\n\v\f\ra b\r\n"), "a b");
  EXPECT_EQ(TrimSpaces(" \t "), "");
  // The middle field " " survives the split because it is not empty, but trimming turns it into
  // "", which is then dropped.
  EXPECT_EQ(SplitByComma("a, ,b"), (Strings{"a", "b"}));
  EXPECT_EQ(SplitByComma(" x , y,"), (Strings{"x", "y"}));
}

TEST(TextUtilsTest, SplitUtf8IntoWordsAndCharacters) {
  // The comma is ASCII punctuation and stands alone. ö is C3 B6, code point 0xF6, a Latin letter,
  // so "Wörld" stays whole. Each three-byte CJK character stands alone.
  EXPECT_EQ(SplitUtf8("Hello, Wörld 你好"), (Strings{"Hello", ",", "Wörld", "你", "好"}));
  // The apostrophe and é (C3 A9, 0xE9) are word characters, while the hyphen is punctuation and
  // splits "x-ray".
  EXPECT_EQ(SplitUtf8("l'été x-ray"), (Strings{"l'été", "x", "-", "ray"}));
  // U+2019 is a three-byte character and so stands alone.
  EXPECT_EQ(SplitUtf8("it’s"), (Strings{"it", "’", "s"}));
  // Non-Latin two-byte letters (Greek) are not word characters.
  EXPECT_EQ(SplitUtf8("aβc"), (Strings{"a", "β", "c"}));
  // A lead byte C3 followed by a byte that is no continuation byte is not a Latin letter.
  EXPECT_EQ(SplitUtf8("a\xc3"
                      "Ab"),
            (Strings{"a",
                     "\xc3"
                     "A",
                     "b"}));
  // The second byte 0xC4 fails the continuation test (0xC4 & 0xC0 = 0xC0), so the pair is not a
  // letter and stands alone.
  EXPECT_EQ(MergeCharactersIntoWords({"a", "\xc3\xc4", "b"}), (Strings{"a", "\xc3\xc4", "b"}));
}

TEST(TextUtilsTest, SplitUtf8LogsAndSkipsInvalidBytes) {
  ::testing::internal::CaptureStderr();
  // 0x80 has a single leading one, a stray continuation byte. It is logged at position 1 and
  // skipped, so a and b join into the one word "ab".
  EXPECT_EQ(SplitUtf8("a\x80"
                      "b"),
            (Strings{"ab"}));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Invalid byte at position: 1"),
            std::string::npos);
  ::testing::internal::CaptureStderr();
  // The lead byte E4 at position 2 needs three bytes but only one remains.
  EXPECT_EQ(SplitUtf8("ab\xe4"), (Strings{"ab"}));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Invalid byte at position: 2"),
            std::string::npos);
}

// Bytes are dropped one at a time and the next byte is tried as a new start. For example, in E4 BD
// 'a' the third byte 0x61 is no continuation byte, so E4 and BD go and 'a' stays.
TEST(TextUtilsTest, RemoveInvalidUtf8Sequences) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"a\xc0\x80"
       "b",
       "a"
       "b"},             // overlong
      {"\xc1\xbf", ""},  // overlong
      {"\xed\xa0\x80"
       "x",
       "x"},                                     // encoded surrogate
      {"\xf5\x80\x80\x80", ""},                  // beyond U+10FFFF
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},  // U+10FFFF kept
      {"\xe4\xbd"
       "a",
       "a"},                             // cut short
      {"\xe4\xbd\xa0", "\xe4\xbd\xa0"},  // 你
  };
  for (const auto &c : cases) EXPECT_EQ(RemoveInvalidUtf8Sequences(c.in), c.out);
}

// Values from files as messages quote them: no byte reaches the terminal that could move
// the cursor, change its state or end the line, and no value is longer than a few hundred
// bytes.
TEST(TextUtilsTest, PrintableExcerpt) {
  // Worked cut: é starts at byte 255 and is two bytes long. 255 + 2 exceeds 256, so the excerpt
  // stops before it and the suffix reports all 257 bytes.
  const std::string a255(255, 'a');
  const struct {
    std::string in, out;
  } cases[] = {
      {"EncDecCTCModelBPE", "EncDecCTCModelBPE"},
      {"", ""},
      {"caf\xc3\xa9 \xe4\xbd\xa0", "caf\xc3\xa9 \xe4\xbd\xa0"},  // printable UTF-8 kept
      {"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {std::string("nul\0!", 5), "nul\\x00!"},
      {"\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J"},                                       // C1 control U+009B
      {"\xff\xc0\x80\xe4\xbd", "\\xff\\xc0\\x80\\xe4\\xbd"},  // not UTF-8
      {"back\\slash", "back\\\\slash"},
      {std::string(256, 'x'), std::string(256, 'x')},
      {std::string(257, 'x'), std::string(256, 'x') + "... (257 bytes)"},
      // The cut falls between characters.
      {a255 + "\xc3\xa9", a255 + "... (257 bytes)"},
      {std::string(300, '\n'),
       [] {
         // The limit counts input bytes, not output bytes, so 256 line feeds become 256
         // four-character escapes.
         std::string s;
         for (int i = 0; i < 256; ++i) s += "\\x0a";
         return s + "... (300 bytes)";
       }()},
  };
  for (const auto &c : cases) EXPECT_EQ(PrintableExcerpt(c.in), c.out) << c.in;
  // Callers that hold only the start of a value give its whole length.
  EXPECT_EQ(PrintableExcerpt("abc", 52428800), "abc... (52428800 bytes)");
}

TEST(TextUtilsTest, Utf8Utf32Utf16Conversions) {
  // 'a' is 0x61, 你 is E4 BD A0 = 0x4F60 and the emoji is F0 9F 98 80 = 0x1F600.
  EXPECT_EQ(Utf8ToUtf32("a\xe4\xbd\xa0\xf0\x9f\x98\x80"), (std::u32string{0x61, 0x4F60, 0x1F600}));
  // A malformed three-byte sequence yields one replacement per byte.
  EXPECT_EQ(Utf8ToUtf32("\xed\xa0\x80"), (std::u32string{0xFFFD, 0xFFFD, 0xFFFD}));
  // The surrogate 0xD800 and 0x110000 each become EF BF BD, the UTF-8 form of U+FFFD.
  EXPECT_EQ(Utf32ToUtf8({0x1F600, 0xD800, 0x110000}), "\xf0\x9f\x98\x80\xef\xbf\xbd\xef\xbf\xbd");
  // 0x1F600 - 0x10000 = 0xF600. Its top ten bits 0x3D give D83D and its low ten bits 0x200 give
  // DE00.
  EXPECT_EQ(Utf8ToUtf16("\xf0\x9f\x98\x80"), (std::u16string{0xD83D, 0xDE00}));
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xDC00}), "\xef\xbf\xbd");
  // A high surrogate followed by a non-surrogate becomes U+FFFD, and the following 'A' is kept.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD83D, 0x41}),
            "\xef\xbf\xbd"
            "A");
  const std::string round = "Grüße 你好 \xf0\x9f\x98\x80";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(round)), round);
}

TEST(TextUtilsTest, EndsWith) {
  EXPECT_TRUE(EndsWith("model.onnx", ".onnx"));
  // An empty suffix matches any text.
  EXPECT_TRUE(EndsWith("x", ""));
  EXPECT_FALSE(EndsWith("x", "xx"));
  EXPECT_FALSE(EndsWith("model.onnx", ".onn"));
}

TEST(TextUtilsTest, CjkClasses) {
  // 0x4F60 lies in 0x2E80..0xA4CF. 0xAC00 is CJK but Hangul. 0x20000 is in the supplementary
  // ideograph block.
  EXPECT_TRUE(IsCJK(0x4F60));
  EXPECT_TRUE(IsCJK(0xAC00));
  EXPECT_FALSE(IsNonHangulCJK(0xAC00));
  EXPECT_TRUE(IsNonHangulCJK(0x20000));
  EXPECT_FALSE(IsCJK(0x41));
}

// "你 ," loses its blank because an ASCII comma follows. The Hangul pair keeps its blank, and the
// fullwidth comma U+FF0C counts as punctuation. A trailing blank is never dropped. "\xff" is one
// code point and comes back unconverted.
TEST(TextUtilsTest, RemoveSpacesBetweenCJK) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"你 好", "你好"},   {"你 ,", "你,"},  {"한 국", "한 국"},
      {"a b", "a b"},      {"a ，", "a，"},  {"你 a 好", "你 a 好"},
      {"你 好 ", "你好 "}, {"\xff", "\xff"},  // one code point: returned as given
  };
  for (const auto &c : cases) EXPECT_EQ(RemoveSpacesBetweenCJK(c.in), c.out) << c.in;
}

// "1.5", "0x10" and "12abc" stop strtoll early and leave non-blank bytes behind. "2147483648" fits
// in a long long but not in int32, and the twenty nines overflow it (ERANGE). "1\0" fails because
// the NUL is not white space.
TEST(TextUtilsTest, ConvertStringToInteger) {
  const struct {
    std::string text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"12", true, 12},
      {" -7 ", true, -7},
      {"+3", true, 3},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"", false, 0},
      {"1.5", false, 0},
      {"0x10", false, 0},
      {"12abc", false, 0},
      {"2147483648", false, 0},
      {"99999999999999999999", false, 0},
      {"-", false, 0},
      {std::string("1\0", 2), false, 0},
  };
  for (const auto &c : cases) {
    // 555 must survive every failing case.
    int32_t out = 555;
    EXPECT_EQ(ConvertStringToInteger(c.text, &out), c.ok) << c.text;
    EXPECT_EQ(out, c.ok ? c.value : 555) << c.text;
  }
}

TEST(TextUtilsTest, ConvertStringToReal) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    std::string text;
    bool ok;
    float value;
  } cases[] = {
      {"2.5", true, 2.5f},   {" -1e-3 ", true, -1e-3f}, {"inf", true, inf},
      {"1.#INF", true, inf}, {"-Infinity", true, -inf}, {"-1.#INF", true, -inf},
      {"1.5abc", false, 0},  {"1 2", false, 0},         {"", false, 0},
      {"1e50", false, 0},    {"0x10", false, 0},        {"+1.#QNAN", false, 0},
  };
  // "1e50" is out of range for float. "0x10" and "1 2" leave extra text. "+1.#QNAN" is not one of
  // the accepted words.
  for (const auto &c : cases) {
    float out = 0;
    EXPECT_EQ(ConvertStringToReal(c.text, &out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.value) << c.text;
    }
  }
  // The sign of a NaN is checked with signbit, since NaN never compares equal.
  float nan = 0;
  ASSERT_TRUE(ConvertStringToReal("-NaN", &nan));
  EXPECT_TRUE(std::isnan(nan) && std::signbit(nan));
  ASSERT_TRUE(ConvertStringToReal("1.#QNAN", &nan));
  EXPECT_TRUE(std::isnan(nan) && !std::signbit(nan));
}

// Quotes are stripped only as a pair, and the content is trimmed again. "+-1" is refused right
// after the '+'. "2147483648" reaches exactly 2^31, which only a minus sign can bring into range.
TEST(TextUtilsTest, StringToIntOr) {
  const struct {
    std::string text;
    int32_t expected;
  } cases[] = {
      {" 42 ", 42},
      {"\"7\"", 7},
      {"+8", 8},
      {"\" -3 \"", -3},
      {"4.0", -1},
      {"0x10", -1},
      {"--1", -1},
      {"+-1", -1},
      {"  ", -1},
      {"", -1},
      {"\"", -1},
      {"2147483648", -1},
      {"-2147483648", -2147483647 - 1},
      {"-", -1},
      {"abc", -1},
  };
  for (const auto &c : cases) EXPECT_EQ(StringToIntOr(c.text, -1), c.expected) << c.text;
}

// strtof itself accepts hex ("0x10" = 16) and "inf" and skips leading blanks. A trailing blank ("2
// ") leaves unparsed text, so the default comes back.
TEST(TextUtilsTest, StringToFloatOr) {
  EXPECT_EQ(StringToFloatOr("0.25", -1), 0.25f);
  EXPECT_EQ(StringToFloatOr("\"1.5\"", -1), 1.5f);
  EXPECT_EQ(StringToFloatOr(" 2", -1), 2.0f);
  EXPECT_EQ(StringToFloatOr("0x10", -1), 16.0f);
  EXPECT_TRUE(std::isinf(StringToFloatOr("inf", -1)));
  EXPECT_EQ(StringToFloatOr("2 ", -1), -1);
  EXPECT_EQ(StringToFloatOr("", -1), -1);
  EXPECT_EQ(StringToFloatOr("1e50", -1), -1);
  EXPECT_EQ(StringToFloatOr("abc", -1), -1);
}

// Empty text succeeds with a cleared vector. The empty field between the commas is skipped, and a
// field that is no number fails.
TEST(TextUtilsTest, SplitStringToFloats) {
  std::vector<float> out = {9};
  EXPECT_TRUE(SplitStringToFloats("", &out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(SplitStringToFloats("0.5,1,,2", &out));
  EXPECT_EQ(out, (std::vector<float>{0.5f, 1.0f, 2.0f}));
  EXPECT_FALSE(SplitStringToFloats("0.5,x", &out));
}

}  // namespace
}  // namespace trelvo
