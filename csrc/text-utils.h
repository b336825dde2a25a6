// Free functions on texts shared by the whole program: JSON escaping of results, splitting
// and trimming of option values and metadata strings, lenient and strict number parsing,
// UTF-8 handling and the removal of blanks between CJK characters. None keeps state.
#ifndef TRELVO_CSRC_TEXT_UTILS_H_
#define TRELVO_CSRC_TEXT_UTILS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace trelvo {

// The text as a quoted JSON string literal; bytes from 0x20 up pass unchanged.
std::string EscapeJsonString(const std::string &text);

// Cuts `text` at every byte that is one of `delim`; with `omit_empty` empty fields are
// dropped. `out` is cleared first.
void SplitStringToVector(const std::string &text, const char *delim, bool omit_empty,
                         std::vector<std::string> *out);

// Copy without leading and trailing blank, tab, line feed, vertical tab, form feed and
// carriage return.
std::string TrimSpaces(const std::string &text);

// Comma-separated fields, each trimmed; empty fields dropped.
std::vector<std::string> SplitByComma(const std::string &text);

// Splits UTF-8 text into words (runs of word characters) and single characters; white
// space is dropped. Malformed lead bytes are logged and skipped.
std::vector<std::string> SplitUtf8(const std::string &text);

// Joins runs of word characters (ASCII letters, digits, the apostrophe and the accented
// Latin letters of German, Spanish and French) into words; every other character stays
// alone, white space is dropped.
std::vector<std::string> MergeCharactersIntoWords(const std::vector<std::string> &chars);

// Length of the well-formed UTF-8 sequence (Unicode table 3-7) that starts at text[i],
// i < text.size(), and its code point in `code_point`; 0 (code point unset) when none
// starts there, also for a sequence cut off by the end of the text.
size_t WellFormedUtf8(const std::string &text, size_t i, char32_t *code_point);

// Keeps the well-formed UTF-8 sequences and drops every other byte.
std::string RemoveInvalidUtf8Sequences(const std::string &text);

// At most this many bytes of a text taken from a file are quoted in a message.
constexpr size_t kExcerptBytes = 256;

// `text`, a value taken from a file (a metadata value, a name), as a message quotes it:
// its first kExcerptBytes bytes at most, cut between characters, followed by "... (N
// bytes)" when that is not all of it, N being `size`, the length of the whole value
// (callers that read only the start of a long value pass its length; text.size() by
// default). Control characters, DEL, the C1 controls and bytes outside a well-formed
// UTF-8 sequence show as \xHH and the backslash as \\, so that the text cannot move the
// cursor, change the terminal or end the line.
std::string PrintableExcerpt(const std::string &text);
std::string PrintableExcerpt(const std::string &text, uint64_t size);

// UTF-8 to code points; U+FFFD for every byte where no well-formed sequence starts.
std::u32string Utf8ToUtf32(const std::string &text);

// Code points to UTF-8; surrogates and values above U+10FFFF become U+FFFD.
std::string Utf32ToUtf8(const std::u32string &text);

// UTF-8 to UTF-16 (the wide form of file names) and back; unpaired surrogates become
// U+FFFD on the way back.
std::u16string Utf8ToUtf16(const std::string &text);
std::string Utf16ToUtf8(const std::u16string &text);

bool EndsWith(const std::string &text, const std::string &suffix);

bool IsCJK(uint32_t code_point);
// CJK but not Hangul.
bool IsNonHangulCJK(uint32_t code_point);

// Drops a blank between two non-Hangul CJK characters and a blank before punctuation.
std::string RemoveSpacesBetweenCJK(const std::string &text);

// Strict decimal int32: leading white space and one sign allowed, only white space after
// the digits. `out` is written only on success.
bool ConvertStringToInteger(const std::string &text, int32_t *out);

// Strict float: decimal notation with only white space around it, or one of the
// infinity and NaN words (INF, -INFINITY, 1.#INF, NAN, -1.#QNAN, ...).
bool ConvertStringToReal(const std::string &text, float *out);

// Lenient int32 for metadata values: trimmed, optionally in double quotes, one optional
// leading '+', then an optional '-' and decimal digits. Anything else gives the default.
int32_t StringToIntOr(const std::string &text, int32_t default_value);

// Lenient float: optionally in double quotes, then the whole text converted by strtof.
// Anything else gives the default.
float StringToFloatOr(const std::string &text, float default_value);

// Comma-separated floats, empty fields skipped; false when a field is not a number.
bool SplitStringToFloats(const std::string &text, std::vector<float> *out);

}  // namespace trelvo

#endif  // TRELVO_CSRC_TEXT_UTILS_H_
