/*
 * Implements the shared text helpers. WellFormedUtf8 is the strict UTF-8 check behind
 * RemoveInvalidUtf8Sequences, PrintableExcerpt and Utf8ToUtf32, while SplitUtf8 trusts the lead
 * byte's count of leading ones. UTF-16 conversion and RemoveSpacesBetweenCJK both go through
 * UTF-32, and AppendUtf8 turns surrogates and values beyond U+10FFFF into U+FFFD on the way out.
 * Number parsing comes in a strict form (ConvertStringTo...), which rejects trailing text, and a
 * lenient form (StringTo...Or), which returns a default. Nothing keeps state except errno, which
 * each strto* caller resets first.
 */
#include "csrc/text-utils.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <utility>

#include "csrc/log.h"

namespace trelvo {
namespace {

constexpr char kWhiteSpace[] = " \t\n\v\f\r";
constexpr char32_t kReplacementCharacter = 0xFFFD;

// strchr also finds the string's terminating NUL, so without the first test '\0' would count as
// white space.
bool IsWhiteSpace(char c) { return c != '\0' && std::strchr(kWhiteSpace, c) != nullptr; }

// These are the printable ASCII characters other than letters, digits and blank, including the
// apostrophe 0x27 and the underscore 0x5F. IsWordCharacter exempts only the apostrophe.
bool IsAsciiPunctuation(uint32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// Both bounds of each range are inclusive.
bool InRanges(uint32_t c, std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
  for (const auto &[low, high] : ranges) {
    if (c >= low && c <= high) return true;
  }
  return false;
}

// Accented Latin letters (German, Spanish, French) of the Latin-1 Supplement that may
// stand inside a word; `c` is the two-byte character written as UTF-8.
bool IsLatinSupplementLetter(const std::string &c) {
  if (c.size() != 2 || static_cast<uint8_t>(c[0]) != 0xC3) return false;
  // The letters are C3 80 .. C3 BF; SplitUtf8 does not check the second byte.
  const auto second = static_cast<uint8_t>(c[1]);
  if ((second & 0xC0) != 0x80) return false;
  // For example, C3 A9 gives 0xC0 + 0x29 = 0xE9, which lies in 0xE7..0xEB.
  const uint32_t code_point = 0xC0 + (second & 0x3F);
  return InRanges(code_point, {{0xC0, 0xC2},
                               {0xC4, 0xC4},
                               {0xC7, 0xCB},
                               {0xCD, 0xCF},
                               {0xD1, 0xD1},
                               {0xD3, 0xD4},
                               {0xD6, 0xD6},
                               {0xD9, 0xDC},
                               {0xDF, 0xE2},
                               {0xE4, 0xE4},
                               {0xE7, 0xEB},
                               {0xED, 0xEF},
                               {0xF1, 0xF1},
                               {0xF3, 0xF4},
                               {0xF6, 0xF6},
                               {0xF9, 0xFC}});
}

// A one-byte character is a word character unless it is white space or punctuation other than the
// apostrophe, so control bytes such as NUL join words too. Of the longer characters, only the
// two-byte Latin letters qualify.
bool IsWordCharacter(const std::string &c) {
  if (c.size() == 1) {
    const auto byte = static_cast<uint8_t>(c[0]);
    return !IsWhiteSpace(c[0]) && (byte == '\'' || !IsAsciiPunctuation(byte));
  }
  return IsLatinSupplementLetter(c);
}

// Punctuation after which RemoveSpacesBetweenCJK drops a blank.
bool IsPunctuationForCJK(uint32_t c) {
  // Besides ASCII punctuation, this covers the CJK symbols block 0x3000..0x303F and the fullwidth
  // punctuation ranges.
  return IsAsciiPunctuation(c) || InRanges(c, {{0x3000, 0x303F},
                                               {0xFF01, 0xFF0F},
                                               {0xFF1A, 0xFF20},
                                               {0xFF3B, 0xFF40},
                                               {0xFF5B, 0xFF65}});
}

}  // namespace

// The second byte's range is narrowed for E0, ED, F0 and F4 to reject overlong forms, surrogates
// and values above U+10FFFF. Worked value for E4 BD A0: 4, then (4 << 6) | 0x3D = 0x13D, then
// (0x13D << 6) | 0x20 = 0x4F60.
size_t WellFormedUtf8(const std::string &text, size_t i, char32_t *code_point) {
  const auto lead = static_cast<uint8_t>(text[i]);
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  size_t n = 0;
  uint8_t second_low = 0x80, second_high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;   // overlong forms
    if (lead == 0xED) second_high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    value = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;   // overlong forms
    if (lead == 0xF4) second_high = 0x8F;  // above U+10FFFF
  } else {
    // C0, C1, F5..FF and bare continuation bytes 80..BF start no sequence.
    return 0;
  }
  // Given the precondition i < text.size(), this subtraction cannot wrap. A sequence cut off by
  // the end is refused before any byte past the end is read.
  if (text.size() - i < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto byte = static_cast<uint8_t>(text[i + k]);
    const uint8_t low = k == 1 ? second_low : 0x80;
    const uint8_t high = k == 1 ? second_high : 0xBF;
    if (byte < low || byte > high) return 0;
    value = (value << 6) | (byte & 0x3F);
  }
  *code_point = value;
  return n;
}

namespace {

// The bound of 8 stops the loop for 0xFF, which returns 8.
int CountLeadingOnes(uint8_t byte) {
  int n = 0;
  while (n < 8 && (byte & (0x80 >> n))) ++n;
  return n;
}

void AppendUtf8(char32_t c, std::string *out) {
  // Without this replacement, a surrogate would be written as an ED A0..BF sequence that
  // WellFormedUtf8 itself rejects.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementCharacter;
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A position at or past the end counts as only white space.
bool OnlyWhiteSpaceFrom(const std::string &text, size_t pos) {
  for (size_t i = pos; i < text.size(); ++i) {
    if (!IsWhiteSpace(text[i])) return false;
  }
  return true;
}

// The written forms of infinity and NaN that ConvertStringToReal accepts (upper case).
bool LookupSpecialReal(const std::string &upper, float *out) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::pair<const char *, float> words[] = {{"INF", kInf},
                                                  {"+INF", kInf},
                                                  {"INFINITY", kInf},
                                                  {"+INFINITY", kInf},
                                                  {"1.#INF", kInf},
                                                  {"-INF", -kInf},
                                                  {"-INFINITY", -kInf},
                                                  {"-1.#INF", -kInf},
                                                  {"NAN", nan},
                                                  {"+NAN", nan},
                                                  {"1.#QNAN", nan},
                                                  {"-NAN", std::copysign(nan, -1.0f)},
                                                  {"-1.#QNAN", std::copysign(nan, -1.0f)}};
  for (const auto &[word, value] : words) {
    if (upper == word) {
      *out = value;
      return true;
    }
  }
  return false;
}

// Drops one pair of surrounding double quotes.
std::string Unquote(const std::string &text) {
  // A lone '"' is one character, so it is left as it is.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

}  // namespace

// Only C0 controls, the quote and the backslash are escaped. '/', DEL and bytes from 0x80 up are
// copied, so the output is as valid UTF-8 as the input.
std::string EscapeJsonString(const std::string &text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (static_cast<uint8_t>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof(buf), "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out.push_back(c);
        }
    }
  }
  out += '"';
  return out;
}

// Each cut consumes exactly one delimiter byte, so adjacent delimiters give an empty field, and so
// does a trailing one. Empty text gives one empty field.
void SplitStringToVector(const std::string &text, const char *delim, bool omit_empty,
                         std::vector<std::string> *out) {
  out->clear();
  size_t start = 0;
  while (true) {
    const size_t end = text.find_first_of(delim, start);
    // When no delimiter is left, npos as the length takes the rest of the text.
    std::string piece = text.substr(start, end == std::string::npos ? end : end - start);
    if (!omit_empty || !piece.empty()) out->push_back(std::move(piece));
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

std::string TrimSpaces(const std::string &text) {
  const size_t begin = text.find_first_not_of(kWhiteSpace);
  if (begin == std::string::npos) return "";
  const size_t end = text.find_last_not_of(kWhiteSpace);
  return text.substr(begin, end - begin + 1);
}

// Empty fields are dropped twice: once at the split, and again after trimming for fields that held
// only white space.
std::vector<std::string> SplitByComma(const std::string &text) {
  std::vector<std::string> fields;
  SplitStringToVector(text, ",", true, &fields);
  std::vector<std::string> out;
  for (const auto &f : fields) {
    std::string t = TrimSpaces(f);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// Only the lead byte is examined: one leading one means a stray continuation byte, and more than
// four is no valid length. Continuation bytes are not checked, so C3 41 passes as one character.
// The logged position is the byte offset.
std::vector<std::string> SplitUtf8(const std::string &text) {
  std::vector<std::string> chars;
  size_t i = 0;
  while (i < text.size()) {
    const int ones = CountLeadingOnes(static_cast<uint8_t>(text[i]));
    const size_t n = ones == 0 ? 1 : static_cast<size_t>(ones);
    if (ones == 1 || ones > 4 || text.size() - i < n) {
      TRELVO_LOGE("Invalid byte at position: %d", static_cast<int>(i));
      ++i;
      continue;
    }
    chars.push_back(text.substr(i, n));
    i += n;
  }
  return MergeCharactersIntoWords(chars);
}

std::vector<std::string> MergeCharactersIntoWords(const std::vector<std::string> &chars) {
  std::vector<std::string> out;
  std::string word;
  for (const auto &c : chars) {
    if (IsWordCharacter(c)) {
      word += c;
      continue;
    }
    if (!word.empty()) out.push_back(std::move(word));
    // The moved-from string has an unspecified value, so it is cleared before the next run starts.
    word.clear();
    if (!(c.size() == 1 && IsWhiteSpace(c[0]))) out.push_back(c);
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::string RemoveInvalidUtf8Sequences(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char32_t code_point;
    const size_t n = WellFormedUtf8(text, i, &code_point);
    if (n == 0) {
      ++i;
      continue;
    }
    out.append(text, i, n);
    i += n;
  }
  return out;
}

std::string PrintableExcerpt(const std::string &text) {
  return PrintableExcerpt(text, text.size());
}

// i counts input bytes, and the loop stops before any character that would pass kExcerptBytes, so
// a sequence is never split. The suffix appears whenever fewer than `size` bytes were shown,
// either because of the cut or because the caller's size exceeds text.size().
std::string PrintableExcerpt(const std::string &text, uint64_t size) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // WellFormedUtf8 leaves code_point unset on failure. The 0 makes the control test read a
    // defined value, which is then ignored because n is 0.
    char32_t code_point = 0;
    const size_t n = WellFormedUtf8(text, i, &code_point);
    const size_t length = n == 0 ? 1 : n;
    if (i + length > kExcerptBytes) break;
    // These are the C0 controls, DEL and the C1 controls 0x80..0x9F, for example C2 9B, which is
    // U+009B.
    const bool control = code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0);
    if (n != 0 && code_point == '\\') {
      out += "\\\\";
    } else if (n != 0 && !control) {
      out.append(text, i, n);
    } else {
      // A control or a malformed byte is written byte by byte as \xHH, and a malformed byte has a
      // length of 1.
      for (size_t k = i; k < i + length; ++k) {
        char hex[5];
        std::snprintf(hex, sizeof(hex), "\\x%02x", static_cast<uint8_t>(text[k]));
        out += hex;
      }
    }
    i += length;
  }
  if (i < size) out += "... (" + std::to_string(size) + " bytes)";
  return out;
}

// Each rejected byte yields its own U+FFFD, so the three bytes ED A0 80 give three replacements.
std::u32string Utf8ToUtf32(const std::string &text) {
  std::u32string out;
  // Each code point uses at least one byte, so text.size() is an upper bound.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char32_t code_point;
    const size_t n = WellFormedUtf8(text, i, &code_point);
    out.push_back(n == 0 ? kReplacementCharacter : code_point);
    i += n == 0 ? 1 : n;
  }
  return out;
}

std::string Utf32ToUtf8(const std::u32string &text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : text) AppendUtf8(c, &out);
  return out;
}

std::u16string Utf8ToUtf16(const std::string &text) {
  std::u16string out;
  for (const char32_t c : Utf8ToUtf32(text)) {
    // Utf8ToUtf32 never yields a surrogate, so every value up to 0xFFFF fits in one unit. For
    // example, 0x1F600 becomes D83D DE00.
    if (c > 0xFFFF) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      // c & 0x3FF equals (c - 0x10000) & 0x3FF, because 0x10000 is a multiple of 0x400.
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string &text) {
  std::u32string code_points;
  code_points.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    const bool high = u >= 0xD800 && u <= 0xDBFF;
    const bool low = u >= 0xDC00 && u <= 0xDFFF;
    // Only a high surrogate directly followed by a low one is combined. The ++i then skips the low
    // unit.
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Worked value for D83D DE00: (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
      code_points.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                            (text[i + 1] - 0xDC00));
      ++i;
    } else {
      code_points.push_back(high || low ? kReplacementCharacter : u);
    }
  }
  return Utf32ToUtf8(code_points);
}

bool EndsWith(const std::string &text, const std::string &suffix) {
  // The size test comes first, so the offset passed to compare cannot wrap.
  return suffix.size() <= text.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsCJK(uint32_t c) {
  return InRanges(c, {{0x1100, 0x11FF},
                      {0x2E80, 0xA4CF},
                      {0xA840, 0xD7AF},
                      {0xF900, 0xFAFF},
                      {0xFE30, 0xFE4F},
                      {0xFF65, 0xFFDC},
                      {0x20000, 0x2FFFF}});
}

bool IsNonHangulCJK(uint32_t c) {
  // Hangul counts as CJK in IsCJK, but it is excluded here, which keeps the blanks between Korean
  // words.
  return IsCJK(c) && !InRanges(c, {{0x1100, 0x11FF},
                                   {0x3130, 0x318F},
                                   {0xA960, 0xA97F},
                                   {0xAC00, 0xD7A3},
                                   {0xD7B0, 0xD7FF},
                                   {0xFFA0, 0xFFDC}});
}

// Works on code points, so each neighbour is a whole character. With fewer than two code points,
// the text returns unconverted, invalid bytes included. Longer texts come back re-encoded, with
// bad bytes as U+FFFD.
std::string RemoveSpacesBetweenCJK(const std::string &text) {
  const std::u32string in = Utf8ToUtf32(text);
  if (in.size() < 2) return text;
  std::u32string out;
  out.reserve(in.size());
  // The first code point is copied as is, so a leading blank is never dropped.
  out.push_back(in[0]);
  for (size_t i = 1; i < in.size(); ++i) {
    // The i + 1 test keeps a final blank. For example, "你 好 " drops only the middle blank.
    if (in[i] == U' ' && i + 1 < in.size()) {
      const bool between_cjk = IsNonHangulCJK(in[i - 1]) && IsNonHangulCJK(in[i + 1]);
      if (between_cjk || IsPunctuationForCJK(in[i + 1])) continue;
    }
    out.push_back(in[i]);
  }
  return Utf32ToUtf8(out);
}

// strtoll in base 10 skips leading white space and takes one sign. errno is reset so that an
// earlier ERANGE is not taken for this call's. c_str stops at an embedded NUL, so the NUL is then
// left for OnlyWhiteSpaceFrom, which rejects it.
bool ConvertStringToInteger(const std::string &text, int32_t *out) {
  const char *begin = text.c_str();
  char *end = nullptr;
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);  // NOLINT(runtime/int)
  if (end == begin || errno == ERANGE) return false;
  if (!OnlyWhiteSpaceFrom(text, static_cast<size_t>(end - begin))) return false;
  // Values that fit in a long long but not in int32, such as 2147483648, are refused here.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  *out = static_cast<int32_t>(value);
  return true;
}

bool ConvertStringToReal(const std::string &text, float *out) {
  {
    std::istringstream is(text);
    float value;
    std::string rest;
    // The parse succeeds only when a number was read and no further token follows it.
    if (is >> value && !(is >> rest)) {
      *out = value;
      return true;
    }
  }
  std::istringstream is(text);
  std::string token, extra;
  // The fallback requires exactly one token, which is then upper-cased ASCII-wise and looked up,
  // so "-Infinity" matches "-INFINITY".
  if (!(is >> token) || is >> extra) return false;
  for (char &c : token) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return LookupSpecialReal(token, out);
}

int32_t StringToIntOr(const std::string &text, int32_t default_value) {
  if (text.empty()) return default_value;
  std::string s = TrimSpaces(text);
  // Quotes are removed only after the outer trim, and the inside is trimmed again, so "\" -3 \""
  // gives -3.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = TrimSpaces(Unquote(s));
  size_t i = 0;
  if (i < s.size() && s[i] == '+') {
    ++i;
    // This turns away "++1" and "+-1", which leaves at most one sign per text.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) return default_value;
  }
  const bool negative = i < s.size() && s[i] == '-';
  if (negative) ++i;
  // A text that holds only a sign has no digits.
  if (i == s.size()) return default_value;
  constexpr int64_t kLimit = int64_t{1} << 31;
  int64_t value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return default_value;
    value = value * 10 + (s[i] - '0');
    // Stopping once the value exceeds 2^31 keeps the int64 from overflowing. Exactly 2^31 is
    // allowed so that "-2147483648" negates to the int32 minimum, while a positive 2^31 is refused
    // just below.
    if (value > kLimit) return default_value;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return default_value;
  return static_cast<int32_t>(value);
}

float StringToFloatOr(const std::string &text, float default_value) {
  if (text.empty()) return default_value;
  // There is no trim: strtof skips leading white space, but trailing blanks leave end short of the
  // full length and give the default.
  const std::string s = Unquote(text);
  const char *begin = s.c_str();
  char *end = nullptr;
  errno = 0;
  const float value = std::strtof(begin, &end);
  // end must reach the end of the string, so the whole unquoted text must be the number. ERANGE
  // catches values like 1e50.
  if (end == begin || end != begin + s.size() || errno == ERANGE) return default_value;
  return value;
}

bool SplitStringToFloats(const std::string &text, std::vector<float> *out) {
  out->clear();
  if (text.empty()) return true;
  std::vector<std::string> fields;
  SplitStringToVector(text, ",", true, &fields);
  // On failure, out keeps the values parsed so far, and the remaining slots stay zero from resize.
  out->resize(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!ConvertStringToReal(fields[i], &(*out)[i])) return false;
  }
  return true;
}

}  // namespace trelvo
