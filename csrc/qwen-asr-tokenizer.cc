/*
 * A byte-level BPE tokenizer loaded from a vocabulary JSON, a merges list and an optional
 * tokenizer config. InitFromContents clears all tables and reads the vocabulary, then the merge
 * ranks, then the added tokens; later writes overwrite earlier ones. It then derives the
 * special-token list, longest first, and the end-of-sequence and unknown ids. Encode cuts text at
 * special tokens, splits the rest into pre-tokens, maps each byte to its byte-level character and
 * merges by rank, using a mutex-guarded cache. Decode and DecodeStreaming map ids back to raw
 * bytes; DecodeStreaming keeps incomplete UTF-8 characters in a buffer the caller owns between
 * calls.
 */
#include "csrc/qwen-asr-tokenizer.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "csrc/bbpe.h"
#include "csrc/file-utils.h"
#include "csrc/log.h"
#include "csrc/text-utils.h"

namespace trelvo {
namespace {

using Json = nlohmann::json;

constexpr char kImStart[] = "<|im_start|>";
constexpr char kImEnd[] = "<|im_end|>";
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
// The readers of the three files log under the operation that loads them.
constexpr char kInitFromContents[] = "InitFromContents";

bool IsSpecialTokenString(const std::string &s) {
  // At least 5 bytes means at least one character between "<|" and "|>". The test applies to any
  // vocabulary entry of that form, not only added tokens.
  return s.size() >= 5 && s.compare(0, 2, "<|") == 0 && s.compare(s.size() - 2, 2, "|>") == 0;
}

// These two tokens are dropped from decoded text instead of printed.
bool IsChatDelimiterToken(const std::string &s) { return s == kImStart || s == kImEnd; }

bool IsLetterCodePoint(char32_t c) {
  // Only these code-point ranges count as letters. Anything outside them, for example U+00D7, is
  // treated as punctuation by the pre-tokenizer.
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x41, 0x5A},     {0x61, 0x7A},     {0xC0, 0xD6},     {0xD8, 0xF6},     {0xF8, 0x24F},
      {0x370, 0x3FF},   {0x400, 0x52F},   {0x590, 0x5FF},   {0x600, 0x6FF},   {0x900, 0x97F},
      {0x1E00, 0x1EFF}, {0x3040, 0x30FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xAC00, 0xD7AF}};
  return std::any_of(std::begin(kRanges), std::end(kRanges),
                     [c](const auto &r) { return c >= r.first && c <= r.second; });
}

bool IsDigitCodePoint(char32_t c) {
  return (c >= 0x30 && c <= 0x39) || (c >= 0x660 && c <= 0x669) || (c >= 0x966 && c <= 0x96F) ||
         (c >= 0xFF10 && c <= 0xFF19);
}

// Only the blank and the ASCII controls 0x09 to 0x0D count as white space.
bool IsWhiteSpaceCodePoint(char32_t c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D); }

bool IsNewlineCodePoint(char32_t c) { return c == 0x0A || c == 0x0D; }

// One character of a text read with the strict decoder; `len` 0 where none decodes.
struct Char {
  size_t len = 0;
  char32_t c = 0;
};

Char CharAt(const std::string &s, size_t i) {
  Char ch;
  // Past the end of the string, and at a byte that does not decode, the length stays 0, which ends
  // every SkipWhile loop.
  if (i < s.size()) ch.len = WellFormedUtf8(s, i, &ch.c);
  return ch;
}

// The position after the run of characters from `i` for which `pred` holds; stops at a
// byte that does not decode.
template <typename Pred>
size_t SkipWhile(const std::string &s, size_t i, Pred pred) {
  for (Char ch = CharAt(s, i); ch.len > 0 && pred(ch.c); ch = CharAt(s, i)) i += ch.len;
  return i;
}

// A contraction ('s 't 'm 'd 'll 're 've in any case) at i: its length, else 0.
size_t ContractionAt(const std::string &s, size_t i) {
  // Only an apostrophe followed by at least one more byte can start a contraction. tolower makes
  // "'T" and "'t" match alike.
  if (s[i] != '\'' || i + 1 >= s.size()) return 0;
  const auto lower = [&s](size_t k) { return std::tolower(static_cast<unsigned char>(s[k])); };
  const int a = lower(i + 1);
  if (a == 's' || a == 't' || a == 'm' || a == 'd') return 2;
  if (i + 2 >= s.size()) return 0;
  const int b = lower(i + 2);
  if ((a == 'l' && b == 'l') || (a == 'r' && b == 'e') || (a == 'v' && b == 'e')) return 3;
  return 0;
}

// Blanks, tabs, vertical tabs and form feeds; a line break ends the run after all line
// breaks that directly follow it.
size_t WhiteSpaceRunEnd(const std::string &s, size_t i) {
  i = SkipWhile(s, i, [](char32_t c) { return c == 0x20 || c == 0x09 || c == 0x0B || c == 0x0C; });
  const Char ch = CharAt(s, i);
  // Newlines are taken only after the blanks, so " \n\n" is one run and "\n\n  " is two.
  if (ch.len > 0 && IsNewlineCodePoint(ch.c)) i = SkipWhile(s, i, IsNewlineCodePoint);
  return i;
}

// A character that is not white space, letter or digit, the same characters after it,
// then the line breaks that directly follow.
size_t PunctuationRunEnd(const std::string &s, size_t i, size_t first_len) {
  i = SkipWhile(s, i + first_len, [](char32_t c) {
    return !IsWhiteSpaceCodePoint(c) && !IsLetterCodePoint(c) && !IsDigitCodePoint(c);
  });
  return SkipWhile(s, i, IsNewlineCodePoint);
}

// The end of the pre-token that starts at s[i].
size_t PreTokenEnd(const std::string &s, size_t i) {
  // The checks run in order and the first match wins. A contraction comes before everything else,
  // so "'m" is never read as punctuation followed by a letter.
  if (const size_t n = ContractionAt(s, i)) return i + n;
  const Char ch = CharAt(s, i);
  // A byte that does not decode becomes a piece of its own, one byte long.
  if (ch.len == 0) return i + 1;
  if (IsLetterCodePoint(ch.c)) return SkipWhile(s, i, IsLetterCodePoint);
  const Char next = CharAt(s, i + ch.len);
  const bool next_is_letter = next.len > 0 && IsLetterCodePoint(next.c);
  // A non-letter other than a digit or newline that is followed by a letter joins the letter run:
  // " world", "\thello", "(abc" if unbroken.
  if (!IsDigitCodePoint(ch.c) && !IsNewlineCodePoint(ch.c) && next_is_letter) {
    return SkipWhile(s, i + ch.len, IsLetterCodePoint);
  }
  // Each digit is its own piece: "123" gives "1", "2", "3".
  if (IsDigitCodePoint(ch.c)) return i + ch.len;
  if (ch.c == 0x20) {
    // A blank followed by punctuation joins the punctuation run, so " (" and " !?" stay whole;
    // otherwise the blanks form their own run.
    if (next.len == 0 || IsWhiteSpaceCodePoint(next.c) || IsDigitCodePoint(next.c)) {
      return WhiteSpaceRunEnd(s, i);
    }
    return PunctuationRunEnd(s, i, ch.len);
  }
  if (ch.c >= 0x09 && ch.c <= 0x0D) return WhiteSpaceRunEnd(s, i);
  return PunctuationRunEnd(s, i, ch.len);
}

// Bytes a sequence with this lead byte needs; 0 for a byte that cannot lead one.
size_t Utf8LeadLength(uint8_t lead) {
  // 0x80 to 0xC1 and bytes above 0xF4 can never lead a character, so they get 0.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Moves the complete characters at the front of `buffer` to the result: the longest
// well-formed prefix, then, for an invalid byte, U+FFFD and the rest again. A lead byte
// that still misses bytes stays in the buffer.
std::string TakeCompleteUtf8(std::string *buffer) {
  std::string out;
  size_t i = 0;
  while (i < buffer->size()) {
    char32_t c;
    if (const size_t n = WellFormedUtf8(*buffer, i, &c)) {
      out.append(*buffer, i, n);
      i += n;
      continue;
    }
    const size_t need = Utf8LeadLength(static_cast<uint8_t>((*buffer)[i]));
    // Only a valid lead byte too close to the end waits for more bytes. For "\xC3a" two bytes
    // remain, so 0xC3 is replaced by U+FFFD and "a" is kept.
    if (need > 0 && buffer->size() - i < need) break;  // unfinished: wait for the rest
    out += kReplacement;
    ++i;
  }
  // The consumed bytes are removed together at the end, leaving only the unfinished tail for the
  // next call.
  buffer->erase(0, i);
  return out;
}

// Reads a JSON integer in [0, 2^31); false for anything else.
bool ReadTokenId(const Json &v, int64_t *id) {
  if (!v.is_number_integer()) return false;
  // Unsigned values are read as uint64 first, so a large unsigned value is not read through a
  // conversion to int64 before the range check.
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
    *id = static_cast<int64_t>(u);
    return true;
  }
  *id = v.get<int64_t>();
  return *id >= 0 && *id <= std::numeric_limits<int32_t>::max();
}

// A key of decimal digits only, of any length (leading zeros included), whose value is
// at most 2^31 - 1.
bool ReadDecimalKey(const std::string &key, int64_t *id) {
  if (key.empty()) return false;
  int64_t value = 0;
  for (const char c : key) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    // The check runs after every digit, so a key never grows past 2^31 - 1 times 10 plus 9, which
    // fits in int64. "99999999999" stops at its tenth digit.
    if (value > std::numeric_limits<int32_t>::max()) return false;
  }
  *id = value;
  return true;
}

std::string ReadFileText(const std::string &path) {
  const std::vector<char> bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// Reads the three fixed file names in `dir` and hands their text on, with `dir` as the source
// named in messages.
QwenAsrTokenizer::QwenAsrTokenizer(const std::string &dir) {
  InitFromContents(ReadFileText(dir + "/vocab.json"), ReadFileText(dir + "/merges.txt"),
                   ReadFileText(dir + "/tokenizer_config.json"), dir);
}

void QwenAsrTokenizer::InitFromContents(const std::string &vocab_json,
                                        const std::string &merges_txt,
                                        const std::string &tokenizer_config_json,
                                        const std::string &source) {
  // Only an empty vocabulary is fatal at this point; empty merges and config are allowed.
  if (vocab_json.empty()) TRELVO_FATAL("Failed to read vocab.json from: %s", source.c_str());
  // All four tables are cleared, so calling this again replaces the earlier load completely.
  token_to_id_.clear();
  id_to_token_.clear();
  special_tokens_.clear();
  merge_ranks_.clear();

  ReadVocab(vocab_json, source);
  if (!merges_txt.empty()) ReadMerges(merges_txt);
  // Added tokens are read last, so they override vocabulary entries with the same text or id.
  ReadAddedTokens(tokenizer_config_json, source);

  for (const auto &[token, id] : token_to_id_) {
    if (IsSpecialTokenString(token)) special_tokens_.emplace_back(token, id);
  }
  // Longest first, so SpecialAt picks the longest of several specials that match at the same
  // position.
  std::sort(special_tokens_.begin(), special_tokens_.end(),
            [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
  {
    // The merge ranks have changed, so cached merge results from an earlier load would be stale.
    std::lock_guard<std::mutex> lock(cache_mutex_);
    bpe_cache_.clear();
  }
  eos_token_id_ = TokenId(kImEnd);
  unk_token_id_ = TokenId("<unk>");
  // "<unk>" is preferred; "<|unk|>" is used only when it is absent, and -1 when both are missing.
  if (unk_token_id_ < 0) unk_token_id_ = TokenId("<|unk|>");
}

void QwenAsrTokenizer::SetToken(const std::string &token, int32_t id) {
  token_to_id_[token] = id;
  // The table grows to the largest id + 1. Ids with no token hold empty strings, and kMaxTokenId
  // caps how much it can grow.
  if (id_to_token_.size() <= static_cast<size_t>(id)) id_to_token_.resize(id + 1);
  id_to_token_[id] = token;
}

void QwenAsrTokenizer::ReadVocab(const std::string &vocab_json, const std::string &source) {
  const Json doc = Json::parse(vocab_json, nullptr, false);
  // A parse failure and a non-object document stop the process with the same message.
  if (doc.is_discarded() || !doc.is_object()) {
    TRELVO_FATAL_IN(kInitFromContents, "Failed to parse vocab.json from: %s", source.c_str());
  }
  for (const auto &[token, value] : doc.items()) {
    int64_t id;
    // Values that are not integers in [0, 2^31) are skipped, not fatal.
    if (!ReadTokenId(value, &id)) continue;
    if (id > kMaxTokenId) {
      TRELVO_FATAL_IN(
          kInitFromContents,
          "Token id %lld of '%s' in vocab.json from %s exceeds the largest supported id %d",
          static_cast<long long>(id), token.c_str(), source.c_str(), kMaxTokenId);
    }
    SetToken(token, static_cast<int32_t>(id));
  }
  // A vocabulary whose values were all skipped counts as unparsable.
  if (token_to_id_.empty()) {
    TRELVO_FATAL_IN(kInitFromContents, "Failed to parse vocab.json from: %s", source.c_str());
  }
}

void QwenAsrTokenizer::ReadMerges(const std::string &merges_txt) {
  std::istringstream is(merges_txt);
  int32_t rank = 0;
  for (std::string line; std::getline(is, line);) {
    // Rank counts only the lines that are used, so comments, blank lines and one-field lines do
    // not use up a rank.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string left, right;
    // Extraction splits on any white space, so a trailing "\r" is ignored and a line needs two
    // fields.
    if (!(fields >> left >> right)) continue;
    // The key joins the two parts with a tab, the same form that ApplyBpe looks up.
    merge_ranks_[left + '\t' + right] = rank++;
  }
}

void QwenAsrTokenizer::ReadAddedTokens(const std::string &tokenizer_config_json,
                                       const std::string &source) {
  const Json doc = Json::parse(tokenizer_config_json, nullptr, false);
  // Unlike the vocabulary, a missing or malformed config is silently ignored.
  if (doc.is_discarded() || !doc.is_object()) return;
  const auto added = doc.find("added_tokens_decoder");
  if (added == doc.end() || !added->is_object()) return;
  for (const auto &[key, value] : added->items()) {
    if (!value.is_object()) continue;
    const auto content = value.find("content");
    if (content == value.end() || !content->is_string()) continue;
    int64_t id;
    const auto id_value = value.find("id");
    // A valid "id" field is preferred; the decimal key is used only when that field is missing or
    // invalid.
    if (!(id_value != value.end() && ReadTokenId(*id_value, &id)) && !ReadDecimalKey(key, &id)) {
      continue;
    }
    const std::string &token = content->get_ref<const std::string &>();
    if (token.empty()) continue;
    if (id > kMaxTokenId) {
      TRELVO_FATAL_IN(
          kInitFromContents,
          "Token id %lld of '%s' in tokenizer_config.json from %s exceeds the largest supported "
          "id %d",
          static_cast<long long>(id), token.c_str(), source.c_str(), kMaxTokenId);
    }
    SetToken(token, static_cast<int32_t>(id));
  }
}

int64_t QwenAsrTokenizer::TokenId(const std::string &token) const {
  const auto it = token_to_id_.find(token);
  return it == token_to_id_.end() ? -1 : it->second;
}

std::vector<std::string> QwenAsrTokenizer::PreTokenize(const std::string &segment) {
  std::vector<std::string> pieces;
  for (size_t i = 0; i < segment.size();) {
    // Each pre-token ends at least one byte later, so the loop always advances.
    const size_t end = PreTokenEnd(segment, i);
    pieces.push_back(segment.substr(i, end - i));
    i = end;
  }
  return pieces;
}

const std::pair<std::string, int32_t> *QwenAsrTokenizer::SpecialAt(const std::string &text,
                                                                   size_t pos) const {
  // Every special token starts with "<|".
  if (text.compare(pos, 2, "<|") != 0) return nullptr;
  // The first match in the longest-first order is the longest one.
  for (const auto &special : special_tokens_) {
    if (text.compare(pos, special.first.size(), special.first) == 0) return &special;
  }
  return nullptr;
}

std::vector<int64_t> QwenAsrTokenizer::Encode(const std::string &text) const {
  const ByteLevelAlphabet &alphabet = GetByteLevelAlphabet();
  std::vector<int64_t> ids;
  size_t p = 0;
  while (p < text.size()) {
    if (const auto *special = SpecialAt(text, p)) {
      ids.push_back(special->second);
      p += special->first.size();
      continue;
    }
    // The plain segment runs up to the next position where a special token starts. It starts one
    // byte on, since a special at p was already ruled out above.
    size_t e = p + 1;
    while (e < text.size() && !SpecialAt(text, e)) ++e;
    // Pre-tokenizing each plain segment on its own keeps pieces from crossing a special token.
    for (const std::string &piece : PreTokenize(text.substr(p, e - p))) {
      std::string word;
      word.reserve(2 * piece.size());
      // Each raw byte becomes its byte-level character, which is the form that the vocabulary and
      // merge keys use.
      for (const char byte : piece) word += alphabet.chars[static_cast<uint8_t>(byte)];
      EncodePiece(word, &ids);
    }
    p = e;
  }
  return ids;
}

void QwenAsrTokenizer::EncodePiece(const std::string &word, std::vector<int64_t> *ids) const {
  const size_t start = ids->size();
  bool all_known = true;
  // If any merged piece is not in the vocabulary, the whole word is redone character by character,
  // not only the unknown piece.
  for (const std::string &piece : ApplyBpe(word)) {
    const int64_t id = TokenId(piece);
    if (id < 0) {
      all_known = false;
      break;
    }
    ids->push_back(id);
  }
  if (all_known) return;

  // Character by character instead.
  ids->resize(start);
  // Example from the tests: with "z" missing and no unknown token, "azb" gives 'a' and 'b' only.
  for (size_t i = 0; i < word.size();) {
    const Char ch = CharAt(word, i);
    const size_t len = ch.len > 0 ? ch.len : 1;
    int64_t id = TokenId(word.substr(i, len));
    if (id < 0) id = unk_token_id_;
    if (id >= 0) {
      ids->push_back(id);
    } else {
      // The static flag makes this warning print once per process, however many pieces are
      // dropped.
      static const bool warned = (TRELVO_LOGE("qwen-asr-tokenizer: encountered OOV piece without "
                                              "<unk>; unmatched pieces will be dropped"),
                                  true);
      (void)warned;
    }
    i += len;
  }
}

std::vector<std::string> QwenAsrTokenizer::ApplyBpe(const std::string &word) const {
  {
    // The lock covers only the cache lookup and the insert. Two threads may compute the same word
    // at once; both get the same result, and one overwrites the other.
    std::lock_guard<std::mutex> lock(cache_mutex_);
    const auto it = bpe_cache_.find(word);
    if (it != bpe_cache_.end()) return it->second;
  }
  // The word starts as one piece per character, so a multi-byte byte-level character is never
  // split.
  std::vector<std::string> pieces;
  for (size_t i = 0; i < word.size();) {
    const Char ch = CharAt(word, i);
    const size_t len = ch.len > 0 ? ch.len : 1;
    pieces.push_back(word.substr(i, len));
    i += len;
  }
  while (pieces.size() >= 2) {
    int32_t best_rank = std::numeric_limits<int32_t>::max();
    size_t best = pieces.size();
    // Finds the adjacent pair with the lowest rank; equal ranks cannot occur, since each key has
    // one rank.
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
      const auto it = merge_ranks_.find(pieces[i] + '\t' + pieces[i + 1]);
      if (it != merge_ranks_.end() && it->second < best_rank) {
        best_rank = it->second;
        best = i;
      }
    }
    if (best == pieces.size()) break;
    const std::string a = pieces[best], b = pieces[best + 1];
    std::vector<std::string> merged;
    merged.reserve(pieces.size());
    // Every non-overlapping occurrence of the pair, left to right, merges in one pass, so a,a,a,a
    // becomes aa,aa.
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i + 1 < pieces.size() && pieces[i] == a && pieces[i + 1] == b) {
        merged.push_back(a + b);
        ++i;
      } else {
        merged.push_back(std::move(pieces[i]));
      }
    }
    pieces = std::move(merged);
  }
  std::lock_guard<std::mutex> lock(cache_mutex_);
  bpe_cache_[word] = pieces;
  return pieces;
}

std::string QwenAsrTokenizer::ByteLevelToBytes(const std::string &s) const {
  // Maps each byte-level character back to its byte. Characters outside the alphabet are copied as
  // they are, and bytes that do not decode are copied one at a time.
  const auto &bytes = GetByteLevelAlphabet().bytes;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const Char ch = CharAt(s, i);
    if (ch.len == 0) {
      out.push_back(s[i++]);
      continue;
    }
    const auto it = bytes.find(s.substr(i, ch.len));
    if (it != bytes.end()) {
      out.push_back(static_cast<char>(it->second));
    } else {
      out.append(s, i, ch.len);
    }
    i += ch.len;
  }
  return out;
}

std::string QwenAsrTokenizer::Decode(const std::vector<int64_t> &ids) const {
  std::string out, buffer;
  for (const int64_t id : ids) {
    // Negative and too-large ids are skipped. Empty slots add an empty string to the buffer, so
    // nothing appears.
    if (id < 0 || static_cast<uint64_t>(id) >= id_to_token_.size()) continue;
    const std::string &t = id_to_token_[id];
    // Byte-level text is collected and converted only when a printed special token or the end is
    // reached.
    if (!IsSpecialTokenString(t)) {
      buffer += t;
    } else if (!IsChatDelimiterToken(t)) {
      out += ByteLevelToBytes(buffer);
      buffer.clear();
      out += t;
    }
  }
  return out + ByteLevelToBytes(buffer);
}

std::string QwenAsrTokenizer::DecodeStreaming(int64_t id, std::string *pending) const {
  // A null buffer, an id out of range and an empty slot all give "" and leave `pending` as it is.
  if (!pending || id < 0 || static_cast<uint64_t>(id) >= id_to_token_.size()) return "";
  const std::string &t = id_to_token_[id];
  if (t.empty()) return "";
  // The buffer holds raw bytes. Only whole characters leave it; an unfinished lead byte stays for
  // the next token.
  if (!IsSpecialTokenString(t)) {
    *pending += ByteLevelToBytes(t);
    return TakeCompleteUtf8(pending);
  }
  if (IsChatDelimiterToken(t)) {
    // A chat delimiter ends the answer, so leftover bytes are dropped without a warning.
    pending->clear();
    return "";
  }
  // Complete characters still waiting are sent out before the special token. Only a truly
  // unfinished tail is dropped, with a warning printed once per process.
  std::string out = pending->empty() ? "" : TakeCompleteUtf8(pending);
  if (!pending->empty()) {
    static const bool warned = (TRELVO_LOGE("qwen-asr-tokenizer: dropping incomplete pending "
                                            "UTF-8 bytes before special token in streaming decode"),
                                true);
    (void)warned;
    pending->clear();
  }
  return out + t;
}

}  // namespace trelvo
