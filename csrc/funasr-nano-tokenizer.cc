#include "csrc/funasr-nano-tokenizer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <queue>
#include <utility>

#include "csrc/bbpe.h"
#include "csrc/file-utils.h"
#include "csrc/log.h"
#include "csrc/text-utils.h"

namespace trelvo {
namespace {

constexpr int64_t kDefaultImEndId = 151645;
constexpr char kEndOfText[] = "<|endoftext|>";
constexpr char kImStart[] = "<|im_start|>";
constexpr char kImEnd[] = "<|im_end|>";
constexpr char kPad[] = "<|pad|>";
constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";
// Nesting deeper than this in a skipped JSON value counts as malformed.
constexpr int32_t kMaxJsonDepth = 512;

// ---- JSON scanning ---------------------------------------------------------------------

// UTF-8 of any code point up to U+10FFFF, lone surrogates included (three bytes).
void AppendCodePoint(uint32_t c, std::string *out) {
  if (c >= 0xD800 && c <= 0xDFFF) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    return;
  }
  *out += Utf32ToUtf8(std::u32string(1, static_cast<char32_t>(c)));
}

bool IsJsonWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A cursor over a JSON text that reads the few shapes the tokenizer files need. Every
// method returns false on a syntax error; the position is then unspecified.
class JsonScanner {
 public:
  explicit JsonScanner(const std::string &text, size_t pos = 0) : text_(text), pos_(pos) {}

  void SkipWhitespace() {
    while (pos_ < text_.size() && IsJsonWhitespace(text_[pos_])) ++pos_;
  }

  // The next byte after white space, without taking it; '\0' at the end.
  char Peek() {
    SkipWhitespace();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }

  // Takes `c` after white space.
  bool Expect(char c) {
    if (pos_ >= text_.size() || Peek() != c) return false;
    ++pos_;
    return true;
  }

  bool ReadString(std::string *out) {
    if (!Expect('"')) return false;
    out->clear();
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (pos_ >= text_.size() || !ReadEscape(out)) return false;
    }
    return false;  // no closing quote
  }

  // An optional minus sign and decimal digits; int64 overflow is an error.
  bool ReadInt(int64_t *out) {
    SkipWhitespace();
    const bool negative = pos_ < text_.size() && text_[pos_] == '-';
    if (negative) ++pos_;
    const size_t start = pos_;
    uint64_t value = 0;
    const uint64_t limit =
        static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      const auto digit = static_cast<uint64_t>(text_[pos_] - '0');
      if (value > (limit - digit) / 10) return false;
      value = value * 10 + digit;
      ++pos_;
    }
    if (pos_ == start) return false;
    *out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
    return true;
  }

  bool ReadBool(bool *out) {
    if (ReadLiteral("true")) {
      *out = true;
      return true;
    }
    if (ReadLiteral("false")) {
      *out = false;
      return true;
    }
    return false;
  }

  // Any value: string, number, true, false, null, object or array.
  bool SkipValue(int32_t depth = 0) {
    if (depth > kMaxJsonDepth) return false;
    std::string ignored;
    int64_t number = 0;
    switch (Peek()) {
      case '"':
        return ReadString(&ignored);
      case '{':
        return SkipContainer('}', depth, true);
      case '[':
        return SkipContainer(']', depth, false);
      case 't':
        return ReadLiteral("true");
      case 'f':
        return ReadLiteral("false");
      case 'n':
        return ReadLiteral("null");
      default:
        return ReadInt(&number);
    }
  }

 private:
  bool ReadLiteral(const char *word) {
    SkipWhitespace();
    const size_t n = std::strlen(word);
    if (text_.compare(pos_, n, word) != 0) return false;
    pos_ += n;
    return true;
  }

  // The escape after a backslash (already taken).
  bool ReadEscape(std::string *out) {
    const char c = text_[pos_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out->push_back(c);
        return true;
      case 'b':
        out->push_back('\b');
        return true;
      case 'f':
        out->push_back('\f');
        return true;
      case 'n':
        out->push_back('\n');
        return true;
      case 'r':
        out->push_back('\r');
        return true;
      case 't':
        out->push_back('\t');
        return true;
      case 'u':
        return ReadUnicodeEscape(out);
      default:
        return false;
    }
  }

  bool ReadHex4(uint32_t *out) {
    if (text_.size() - pos_ < 4) return false;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= c - '0';
      } else if (c >= 'a' && c <= 'f') {
        v |= c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        v |= c - 'A' + 10;
      } else {
        return false;
      }
    }
    *out = v;
    return true;
  }

  // After "\u": four hex digits; a high surrogate directly followed by an escaped low
  // surrogate makes one code point, any other surrogate is written alone.
  bool ReadUnicodeEscape(std::string *out) {
    uint32_t high = 0;
    if (!ReadHex4(&high)) return false;
    if (high >= 0xD800 && high <= 0xDBFF && text_.compare(pos_, 2, "\\u") == 0) {
      const size_t saved = pos_;
      pos_ += 2;
      uint32_t low = 0;
      if (!ReadHex4(&low)) return false;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendCodePoint(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00), out);
        return true;
      }
      pos_ = saved;  // the second escape stands alone
    }
    AppendCodePoint(high, out);
    return true;
  }

  bool SkipContainer(char close, int32_t depth, bool is_object) {
    ++pos_;  // the opening bracket
    if (Peek() == close) {
      ++pos_;
      return true;
    }
    while (true) {
      if (is_object) {
        std::string key;
        if (!ReadString(&key) || !Expect(':')) return false;
      }
      if (!SkipValue(depth + 1)) return false;
      if (Expect(',')) continue;
      return Expect(close);
    }
  }

  const std::string &text_;
  size_t pos_;
};

// "vocab.json": one object of string keys and integer values in 0..2^31-1.
bool ParseVocab(const std::string &text, std::unordered_map<std::string, int32_t> *vocab) {
  JsonScanner s(text);
  if (!s.Expect('{')) return false;
  if (s.Expect('}')) return true;
  while (true) {
    std::string key;
    int64_t id = 0;
    if (!s.ReadString(&key) || !s.Expect(':') || !s.ReadInt(&id)) return false;
    if (id < 0 || id > std::numeric_limits<int32_t>::max()) return false;
    (*vocab)[key] = static_cast<int32_t>(id);
    if (s.Expect(',')) continue;
    return s.Expect('}');
  }
}

// One object of the "added_tokens" array.
bool ParseAddedToken(JsonScanner *s, AddedToken *token, int64_t *id) {
  if (!s->Expect('{')) return false;
  if (s->Expect('}')) return true;
  const std::pair<const char *, bool AddedToken::*> flags[] = {
      {"single_word", &AddedToken::single_word},
      {"lstrip", &AddedToken::lstrip},
      {"rstrip", &AddedToken::rstrip},
      {"normalized", &AddedToken::normalized},
      {"special", &AddedToken::special}};
  while (true) {
    std::string key;
    if (!s->ReadString(&key) || !s->Expect(':')) return false;
    bool ok = true;
    bool known = false;
    if (key == "id") {
      ok = s->ReadInt(id);
      known = true;
    } else if (key == "content") {
      ok = s->ReadString(&token->content);
      known = true;
    }
    for (const auto &[name, member] : flags) {
      if (!known && key == name) {
        ok = s->ReadBool(&(token->*member));
        known = true;
      }
    }
    if (!known) ok = s->SkipValue();
    if (!ok) return false;
    if (s->Expect(',')) continue;
    return s->Expect('}');
  }
}

// The "added_tokens" array of "tokenizer.json", wherever its key first appears; no key:
// no added tokens. Elements with a negative id or empty content are not taken.
bool ParseAddedTokens(const std::string &text, std::vector<AddedToken> *tokens) {
  const size_t key = text.find("\"added_tokens\"");
  if (key == std::string::npos) return true;
  JsonScanner s(text, key + std::strlen("\"added_tokens\""));
  if (!s.Expect(':') || !s.Expect('[')) return false;
  if (s.Expect(']')) return true;
  while (true) {
    AddedToken token;
    int64_t id = -1;
    if (!ParseAddedToken(&s, &token, &id)) return false;
    if (id >= 0 && !token.content.empty()) {
      // Ids are stored in 32 bits: a larger one breaks the shape as a vocabulary id out
      // of range does, rather than wrap to a negative index.
      if (id > std::numeric_limits<int32_t>::max()) return false;
      token.id = static_cast<int32_t>(id);
      tokens->push_back(std::move(token));
    }
    if (s.Expect(',')) continue;
    return s.Expect(']');
  }
}

// "merges.txt": two whitespace-separated fields per line; empty lines and "#version"
// lines skipped, lines without two fields skipped without taking a rank.
void ParseMerges(const std::string &text, std::unordered_map<std::string, int32_t> *ranks) {
  std::vector<std::string> lines;
  SplitStringToVector(text, "\n", false, &lines);
  int32_t rank = 0;
  for (const std::string &line : lines) {
    if (line.empty() || line.compare(0, 8, "#version") == 0) continue;
    std::vector<std::string> fields;
    SplitStringToVector(line, " \t\r", true, &fields);
    if (fields.size() < 2) continue;
    (*ranks)[fields[0] + "\t" + fields[1]] = rank++;
  }
}

// ---- Characters ------------------------------------------------------------------------

bool IsContinuationByte(uint8_t b) { return (b & 0xC0) == 0x80; }

// Length of the character at text[i] (0 when none starts there) and its code point:
// lead byte and continuation bytes only, no overlong, surrogate or range checks.
size_t DecodeLenient(const std::string &text, size_t i, uint32_t *cp) {
  if (i >= text.size()) return 0;
  const auto lead = static_cast<uint8_t>(text[i]);
  size_t n = 0;
  uint32_t value = 0;
  if (lead < 0x80) {
    *cp = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    n = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() - i < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<uint8_t>(text[i + k]);
    if (!IsContinuationByte(b)) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  *cp = value;
  return n;
}

bool InRange(uint32_t c, uint32_t lo, uint32_t hi) { return c >= lo && c <= hi; }

bool IsLetterCodePoint(uint32_t c) {
  return InRange(c, 0x41, 0x5A) || InRange(c, 0x61, 0x7A) || InRange(c, 0xC0, 0x2AF) ||
         InRange(c, 0x1100, 0x11FF) || InRange(c, 0x3040, 0x30FF) || InRange(c, 0x3400, 0x4DBF) ||
         InRange(c, 0x4E00, 0x9FFF) || InRange(c, 0xAC00, 0xD7AF);
}

bool IsDigitCodePoint(uint32_t c) { return InRange(c, 0x30, 0x39) || InRange(c, 0xFF10, 0xFF19); }

bool IsWhitespaceCodePoint(uint32_t c) { return c == 0x20 || InRange(c, 0x09, 0x0D); }

bool IsNewlineCodePoint(uint32_t c) { return c == 0x0A || c == 0x0D; }

bool IsWordCodePoint(uint32_t c) { return IsLetterCodePoint(c) || IsDigitCodePoint(c) || c == '_'; }

// Characters of `text` (a byte that starts none is a piece of its own).
std::vector<std::string> SplitIntoCharacters(const std::string &text) {
  std::vector<std::string> pieces;
  pieces.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp = 0;
    const size_t n = std::max<size_t>(DecodeLenient(text, i, &cp), 1);
    pieces.push_back(text.substr(i, n));
    i += n;
  }
  return pieces;
}

// The end of the run of characters from `i` on that `keep` accepts; stops at a byte
// that starts no character.
template <typename Pred>
size_t RunEnd(const std::string &text, size_t i, Pred keep) {
  uint32_t cp = 0;
  size_t n = 0;
  while ((n = DecodeLenient(text, i, &cp)) != 0 && keep(cp)) i += n;
  return i;
}

// Blanks, tabs, vertical tabs and form feeds; the first line break ends the run together
// with the line breaks directly after it.
size_t WhitespaceRunEnd(const std::string &text, size_t i) {
  i = RunEnd(text, i, [](uint32_t c) { return c == 0x20 || c == 0x09 || c == 0x0B || c == 0x0C; });
  return RunEnd(text, i, IsNewlineCodePoint);
}

// A character that is not white space, a letter or a digit, then more of them, then the
// line breaks directly after them.
size_t PunctuationRunEnd(const std::string &text, size_t i, size_t first_len) {
  i = RunEnd(text, i + first_len, [](uint32_t c) {
    return !IsWhitespaceCodePoint(c) && !IsLetterCodePoint(c) && !IsDigitCodePoint(c);
  });
  return RunEnd(text, i, IsNewlineCodePoint);
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the contraction ('s, 't, 'm, 'd, 'll, 're, 've; any case) at text[i], or 0.
size_t ContractionLength(const std::string &text, size_t i) {
  if (text[i] != '\'' || i + 1 >= text.size()) return 0;
  const char a = AsciiLower(text[i + 1]);
  if (a == 's' || a == 't' || a == 'm' || a == 'd') return 2;
  if (i + 2 >= text.size()) return 0;
  const std::string two = {a, AsciiLower(text[i + 2])};
  return (two == "ll" || two == "re" || two == "ve") ? 3 : 0;
}

// End of the pre-token that starts at i.
size_t PreTokenEnd(const std::string &text, size_t i) {
  if (const size_t n = ContractionLength(text, i)) return i + n;
  uint32_t c = 0;
  const size_t len = DecodeLenient(text, i, &c);
  if (len == 0) return i + 1;
  if (IsLetterCodePoint(c)) return RunEnd(text, i, IsLetterCodePoint);
  uint32_t next = 0;
  const size_t next_len = DecodeLenient(text, i + len, &next);
  if (!IsDigitCodePoint(c) && !IsNewlineCodePoint(c) && next_len != 0 && IsLetterCodePoint(next)) {
    return RunEnd(text, i + len, IsLetterCodePoint);
  }
  if (IsDigitCodePoint(c)) return i + len;
  if (c == 0x20) {
    if (next_len == 0 || IsWhitespaceCodePoint(next) || IsDigitCodePoint(next)) {
      return WhitespaceRunEnd(text, i);
    }
    return PunctuationRunEnd(text, i, len);
  }
  if (InRange(c, 0x09, 0x0D)) return WhitespaceRunEnd(text, i);
  return PunctuationRunEnd(text, i, len);
}

// Whether an added token found at [b, e) stands alone: no word character touches it.
bool IsSingleWordMatch(const std::string &text, size_t b, size_t e) {
  uint32_t cp = 0;
  if (b > 0) {
    size_t start = b - 1;
    while (start > 0 && IsContinuationByte(static_cast<uint8_t>(text[start]))) --start;
    const bool reached_start_in_run =
        start == 0 && IsContinuationByte(static_cast<uint8_t>(text[0]));
    if (!reached_start_in_run && DecodeLenient(text, start, &cp) != 0 && IsWordCodePoint(cp)) {
      return false;
    }
  }
  return !(DecodeLenient(text, e, &cp) != 0 && IsWordCodePoint(cp));
}

// Removes every occurrence of `marker`; each search resumes where the removed text began.
void RemoveAll(const std::string &marker, std::string *text) {
  size_t pos = text->find(marker);
  while (pos != std::string::npos) {
    text->erase(pos, marker.size());
    pos = text->find(marker, pos);
  }
}

std::string TrimWhitespace(const std::string &text) {
  const char *blanks = " \t\r\n";
  const size_t b = text.find_first_not_of(blanks);
  if (b == std::string::npos) return {};
  return text.substr(b, text.find_last_not_of(blanks) - b + 1);
}

// Whether buffer[i] begins a multi-byte character whose remaining bytes have not
// arrived yet.
bool IsUnfinishedCharacter(const std::string &buffer, size_t i) {
  const auto lead = static_cast<uint8_t>(buffer[i]);
  size_t need = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
  }
  return buffer.size() - i < need;
}

// Moves the complete characters at the front of `buffer` to the result; an invalid
// byte becomes U+FFFD, an unfinished character stays.
std::string TakeCompleteUtf8(std::string *buffer) {
  std::string out;
  size_t i = 0;
  while (i < buffer->size() && !IsUnfinishedCharacter(*buffer, i)) {
    char32_t cp = 0;
    const size_t n = WellFormedUtf8(*buffer, i, &cp);
    if (n == 0) {
      out += kReplacementCharacter;
      ++i;
    } else {
      out.append(*buffer, i, n);
      i += n;
    }
  }
  buffer->erase(0, i);
  return out;
}

// An adjacent pair of live pieces that has a rank, as it was when it was found: the
// slots of its two pieces and their lengths then. Pieces only grow and a slot holds one
// piece at a time, so equal lengths mean the same pieces.
struct MergeCandidate {
  int32_t rank;
  size_t left, right;
  size_t left_len, right_len;
  // The smallest rank first, then the leftmost pair (slots keep the order of the word).
  bool operator>(const MergeCandidate &o) const {
    return rank != o.rank ? rank > o.rank : left > o.left;
  }
};

}  // namespace

std::vector<std::string> FunASRNanoMergePieces(
    std::vector<std::string> pieces, const std::unordered_map<std::string, int32_t> &merge_ranks) {
  const size_t n = pieces.size();
  if (n < 2) return pieces;
  // The live pieces as a list over their slots; a joined pair lives on in its left slot.
  std::vector<size_t> prev(n), next(n);
  std::vector<bool> alive(n, true);
  for (size_t i = 0; i < n; ++i) {
    prev[i] = i - 1;  // wraps to SIZE_MAX before the first piece
    next[i] = i + 1;  // n after the last
  }
  std::priority_queue<MergeCandidate, std::vector<MergeCandidate>, std::greater<>> queue;
  const auto consider = [&](size_t left, size_t right) {
    if (left >= n || right >= n) return;
    const auto it = merge_ranks.find(pieces[left] + "\t" + pieces[right]);
    if (it != merge_ranks.end()) {
      queue.push({it->second, left, right, pieces[left].size(), pieces[right].size()});
    }
  };
  for (size_t i = 0; i + 1 < n; ++i) consider(i, i + 1);
  while (!queue.empty()) {
    const MergeCandidate c = queue.top();
    queue.pop();
    if (!alive[c.right] || next[c.left] != c.right || pieces[c.left].size() != c.left_len ||
        pieces[c.right].size() != c.right_len) {
      continue;  // one of its pieces has been joined since
    }
    pieces[c.left] += pieces[c.right];
    pieces[c.right].clear();
    alive[c.right] = false;
    next[c.left] = next[c.right];
    if (next[c.left] < n) prev[next[c.left]] = c.left;
    consider(prev[c.left], c.left);
    consider(c.left, next[c.left]);
  }
  std::vector<std::string> merged;
  for (size_t i = 0; i < n; i = next[i]) merged.push_back(std::move(pieces[i]));
  return merged;
}

std::vector<std::string> FunASRNanoPreTokenize(const std::string &text) {
  std::vector<std::string> tokens;
  tokens.reserve(text.size() / 2 + 1);
  size_t i = 0;
  while (i < text.size()) {
    const size_t end = PreTokenEnd(text, i);
    tokens.push_back(text.substr(i, end - i));
    i = end;
  }
  return tokens;
}

void FunASRNanoTokenizer::Init(const std::string &tokenizer_dir) {
  const std::string tokenizer_json = tokenizer_dir + "/tokenizer.json";
  const std::string vocab_json = tokenizer_dir + "/vocab.json";
  const std::string merges_txt = tokenizer_dir + "/merges.txt";
  if (!FileExists(tokenizer_json)) {
    TRELVO_FATAL("Cannot find tokenizer.json in: %s", tokenizer_dir.c_str());
  }
  if (!FileExists(vocab_json)) TRELVO_FATAL("Cannot find vocab.json in: %s", tokenizer_dir.c_str());
  if (!FileExists(merges_txt)) TRELVO_FATAL("Cannot find merges.txt in: %s", tokenizer_dir.c_str());

  const std::vector<char> tokenizer_bytes = ReadFile(tokenizer_json);
  const std::vector<char> vocab_bytes = ReadFile(vocab_json);
  const std::vector<char> merges_bytes = ReadFile(merges_txt);
  if (tokenizer_bytes.empty() || vocab_bytes.empty() || merges_bytes.empty()) {
    TRELVO_FATAL("Failed to read tokenizer files from: %s", tokenizer_dir.c_str());
  }

  BuildByteTables();
  if (!ParseVocab(std::string(vocab_bytes.begin(), vocab_bytes.end()), &token_to_id_)) {
    TRELVO_FATAL("Failed to parse vocab.json: %s", vocab_json.c_str());
  }
  ParseMerges(std::string(merges_bytes.begin(), merges_bytes.end()), &merge_ranks_);
  if (!ParseAddedTokens(std::string(tokenizer_bytes.begin(), tokenizer_bytes.end()),
                        &added_tokens_)) {
    TRELVO_FATAL("Failed to parse added_tokens from tokenizer.json: %s", tokenizer_json.c_str());
  }
  MergeVocabAndAddedTokens();
  CheckTokenIds(tokenizer_dir);
  BuildIdToToken();
  BuildAddedTokenTrie();
  InitSpecialTokenIds();
}

// GPT-2's byte characters: the printable bytes 33-126, 161-172 and 174-255 stand for
// themselves, the other 68 take U+0100 upwards in byte order.
void FunASRNanoTokenizer::BuildByteTables() {
  uint32_t next = 0x100;
  for (int b = 0; b < 256; ++b) {
    const bool printable = InRange(b, 33, 126) || InRange(b, 161, 172) || InRange(b, 174, 255);
    const uint32_t cp = printable ? static_cast<uint32_t>(b) : next++;
    byte_encoder_[b] = Utf32ToUtf8(std::u32string(1, static_cast<char32_t>(cp)));
    byte_decoder_[byte_encoder_[b]] = static_cast<uint8_t>(b);
  }
}

void FunASRNanoTokenizer::MergeVocabAndAddedTokens() {
  added_token_strings_.clear();
  int32_t overwritten = 0;
  for (const AddedToken &t : added_tokens_) {
    added_token_strings_.insert(t.content);
    const auto it = token_to_id_.find(t.content);
    if (it != token_to_id_.end() && it->second != t.id) ++overwritten;
    token_to_id_[t.content] = t.id;
  }
  if (overwritten > 0) {
    TRELVO_LOGE(
        "AddedTokens overwrote %d vocab entries with different ids. This is expected for some "
        "tokenizers; keeping added-token ids.",
        overwritten);
  }
}

void FunASRNanoTokenizer::CheckTokenIds(const std::string &tokenizer_dir) const {
  for (const auto &[token, id] : token_to_id_) {
    if (id > kMaxByteLevelTokenId) {
      TRELVO_FATAL_IN("Init", "Token id %d of '%s' exceeds the largest supported id %d: %s", id,
                      token.c_str(), kMaxByteLevelTokenId, tokenizer_dir.c_str());
    }
  }
}

void FunASRNanoTokenizer::BuildIdToToken() {
  int32_t max_id = -1;
  for (const auto &[token, id] : token_to_id_) max_id = std::max(max_id, id);
  id_to_token_.clear();
  if (max_id < 0) return;
  id_to_token_.resize(static_cast<size_t>(max_id) + 1);
  int32_t collisions = 0;
  for (const auto &[token, id] : token_to_id_) {
    std::string &slot = id_to_token_[id];
    if (slot.empty()) {
      slot = token;
    } else if (slot != token) {
      ++collisions;
      if (added_token_strings_.count(slot) == 0 && added_token_strings_.count(token) != 0) {
        slot = token;
      }
    }
  }
  if (collisions > 0) {
    TRELVO_LOGE(
        "Detected %d duplicated id->token collisions while building id2token. Kept "
        "added_tokens' string when possible.",
        collisions);
  }
}

void FunASRNanoTokenizer::BuildAddedTokenTrie() {
  added_token_trie_.assign(1, AddedTokenTrieNode{});
  for (size_t i = 0; i < added_tokens_.size(); ++i) {
    int32_t node = 0;
    for (const char c : added_tokens_[i].content) {
      const auto byte = static_cast<uint8_t>(c);
      const auto it = added_token_trie_[node].children.find(byte);
      if (it != added_token_trie_[node].children.end()) {
        node = it->second;
        continue;
      }
      const auto child = static_cast<int32_t>(added_token_trie_.size());
      added_token_trie_[node].children[byte] = child;
      added_token_trie_.emplace_back();
      node = child;
    }
    added_token_trie_[node].token_index = static_cast<int32_t>(i);
  }
}

void FunASRNanoTokenizer::InitSpecialTokenIds() {
  const auto id_of = [this](const char *token) -> int64_t {
    const auto it = token_to_id_.find(token);
    return it == token_to_id_.end() ? -1 : it->second;
  };
  const int64_t im_end = id_of(kImEnd);
  im_end_token_id_ = im_end >= 0 ? im_end : kDefaultImEndId;
  const int64_t eos = id_of(kEndOfText);
  eos_token_id_ = eos >= 0 ? eos : im_end_token_id_;
  const int64_t pad = id_of(kPad);
  pad_token_id_ = pad >= 0 ? pad : eos_token_id_;
  stop_token_ids_ = {static_cast<int32_t>(eos_token_id_), static_cast<int32_t>(im_end_token_id_),
                     static_cast<int32_t>(pad_token_id_)};
  const int64_t im_start = id_of(kImStart);
  if (im_start >= 0) stop_token_ids_.insert(static_cast<int32_t>(im_start));
}

int64_t FunASRNanoTokenizer::AddedTokenId(const std::string &content) const {
  // Every added token's content maps to its id (the last token of that content wins).
  if (added_token_strings_.count(content) == 0) return -1;
  return token_to_id_.at(content);
}

size_t FunASRNanoTokenizer::MatchAddedToken(const std::string &text, size_t pos,
                                            int32_t *index) const {
  int32_t node = 0;
  size_t length = 0;
  *index = -1;
  for (size_t i = pos; i < text.size(); ++i) {
    const auto &children = added_token_trie_[node].children;
    const auto it = children.find(static_cast<uint8_t>(text[i]));
    if (it == children.end()) break;
    node = it->second;
    if (added_token_trie_[node].token_index >= 0) {
      *index = added_token_trie_[node].token_index;
      length = i + 1 - pos;
    }
  }
  if (*index < 0) return 0;
  if (added_tokens_[*index].single_word && !IsSingleWordMatch(text, pos, pos + length)) return 0;
  return length;
}

std::vector<int64_t> FunASRNanoTokenizer::Encode(const std::string &text) {
  if (token_to_id_.empty()) TRELVO_FATAL("Tokenizer not initialized");
  std::vector<int64_t> ids;
  size_t pos = 0, start = 0;
  while (pos < text.size()) {
    int32_t index = -1;
    const size_t length = MatchAddedToken(text, pos, &index);
    if (length == 0) {
      ++pos;
      continue;
    }
    if (pos > start) EncodeOrdinary(text.substr(start, pos - start), &ids);
    ids.push_back(added_tokens_[index].id);
    pos += length;
    start = pos;
  }
  if (start < text.size()) EncodeOrdinary(text.substr(start), &ids);
  return ids;
}

void FunASRNanoTokenizer::EncodeOrdinary(const std::string &text, std::vector<int64_t> *ids) {
  for (const std::string &word : FunASRNanoPreTokenize(text)) {
    for (const std::string &piece : ApplyBpe(BytesToByteLevel(word))) {
      const auto it = token_to_id_.find(piece);
      if (it != token_to_id_.end()) ids->push_back(it->second);
    }
  }
}

std::string FunASRNanoTokenizer::BytesToByteLevel(const std::string &bytes) const {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) out += byte_encoder_[static_cast<uint8_t>(c)];
  return out;
}

std::string FunASRNanoTokenizer::ByteLevelToBytes(const std::string &text) const {
  std::string out;
  out.reserve(text.size());
  for (const std::string &c : SplitIntoCharacters(text)) {
    const auto it = byte_decoder_.find(c);
    if (it == byte_decoder_.end()) {
      out += c;
    } else {
      out.push_back(static_cast<char>(it->second));
    }
  }
  return out;
}

std::vector<std::string> FunASRNanoTokenizer::ApplyBpe(const std::string &word) {
  const auto cached = bpe_cache_.find(word);
  if (cached != bpe_cache_.end()) return cached->second;

  std::vector<std::string> pieces = FunASRNanoMergePieces(SplitIntoCharacters(word), merge_ranks_);
  bpe_cache_[word] = pieces;
  return pieces;
}

std::string FunASRNanoTokenizer::Decode(const std::vector<int64_t> &ids) const {
  if (id_to_token_.empty()) TRELVO_FATAL("Tokenizer not initialized");
  std::string joined;
  size_t total = 0;
  for (const int64_t id : ids) {
    if (id >= 0 && static_cast<uint64_t>(id) < id_to_token_.size())
      total += id_to_token_[id].size();
  }
  joined.reserve(total);
  for (const int64_t id : ids) {
    if (id < 0 || id > std::numeric_limits<int32_t>::max()) continue;
    if (stop_token_ids_.count(static_cast<int32_t>(id)) != 0) continue;
    if (static_cast<size_t>(id) >= id_to_token_.size()) continue;
    joined += id_to_token_[id];
  }
  std::string text = ByteLevelToBytes(joined);
  for (const char *marker : {kImEnd, kImStart, kEndOfText}) RemoveAll(marker, &text);
  return TrimWhitespace(text);
}

std::string FunASRNanoTokenizer::GetTokenStringStreaming(int32_t id, std::string *pending) const {
  if (pending == nullptr) return {};
  if (id_to_token_.empty()) TRELVO_FATAL("Tokenizer not initialized");
  if (id < 0 || static_cast<size_t>(id) >= id_to_token_.size() || stop_token_ids_.count(id) != 0 ||
      id_to_token_[id].empty()) {
    return {};
  }
  *pending += ByteLevelToBytes(id_to_token_[id]);
  return TakeCompleteUtf8(pending);
}

}  // namespace trelvo
