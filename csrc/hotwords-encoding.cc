#include "csrc/hotwords-encoding.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "csrc/bbpe.h"
#include "csrc/log.h"
#include "csrc/text-utils.h"

namespace trelvo {
namespace {

// U+2581, the word-start mark of BPE vocabularies.
const std::string kWordMark = "\xe2\x96\x81";
const char kWhitespace[] = " \t\n\v\f\r";

std::vector<std::string> SplitWords(const std::string &text) {
  std::vector<std::string> words;
  SplitStringToVector(text, kWhitespace, true, &words);
  return words;
}

std::string Join(const std::vector<std::string> &words) {
  std::string joined;
  for (const std::string &w : words) {
    if (!joined.empty()) joined += ' ';
    joined += w;
  }
  return joined;
}

// What the log shows of a hotword file with problems, so that a file of millions of
// unknown words writes a few lines, not one per word: hotword text cut to kShownLineBytes
// (a line) or kShownTokenBytes (a token or score word), kShownTokens distinct unknown
// tokens named per hotword line, and after kMaxLoggedLines lines only a closing total.
constexpr size_t kShownLineBytes = 200;
constexpr size_t kShownTokenBytes = 50;
constexpr size_t kShownTokens = 5;
constexpr int32_t kMaxLoggedLines = 20;

constexpr char kEncodeBase[] = "EncodeBase";

// `text` cut after `max_bytes` bytes, at a character's first byte, with its size.
std::string CutForLog(const std::string &text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string TokenForLog(const std::string &token) { return CutForLog(token, kShownTokenBytes); }

// The tokens of one hotword line that are not in the table.
struct UnknownTokens {
  int64_t count = 0;
  std::vector<std::string> shown;  // the first kShownTokens distinct ones
  bool more = false;               // whether there are other distinct ones

  void Add(const std::string &token) {
    ++count;
    if (std::find(shown.begin(), shown.end(), token) != shown.end()) return;
    if (shown.size() < kShownTokens) {
      shown.push_back(token);
    } else {
      more = true;
    }
  }
};

// The problems EncodeBase finds, logged within kMaxLoggedLines lines.
class ProblemLog {
 public:
  void Unknown(const std::string &line, const UnknownTokens &unknown) {
    ++unknown_lines_;
    unknown_tokens_ += unknown.count;
    if (!MayLog()) return;
    if (unknown.count == 1) {
      const std::string token = TokenForLog(unknown.shown[0]);
      TRELVO_LOGE_IN(kEncodeBase,
                     "Cannot find ID for token %s at line: %s. (Hint: Check the tokens.txt see "
                     "if %s in it)",
                     token.c_str(), HotwordTextForLog(line).c_str(), token.c_str());
      return;
    }
    std::string names;
    for (const std::string &token : unknown.shown) {
      names += (names.empty() ? "" : " ") + TokenForLog(token);
    }
    TRELVO_LOGE_IN(kEncodeBase,
                   "Cannot find ID for %" PRId64
                   " tokens at line: %s. (Hint: Check the tokens.txt see if these are in it: "
                   "%s%s)",
                   unknown.count, HotwordTextForLog(line).c_str(), names.c_str(),
                   unknown.more ? " ..." : "");
  }

  void InvalidScore(const std::string &word, const std::string &line) {
    ++invalid_scores_;
    if (!MayLog()) return;
    TRELVO_LOGE_IN(kEncodeBase,
                   "Invalid boosting score %s at line: %s. Write it as ':' followed by a number, "
                   "for example ':2.5'",
                   TokenForLog(word).c_str(), HotwordTextForLog(line).c_str());
  }

  bool NoneFound() const { return unknown_lines_ == 0 && invalid_scores_ == 0; }

  // The closing total, when lines were left out.
  void Finish() const {
    if (left_out_ == 0) return;
    TRELVO_LOGE_IN(kEncodeBase,
                   "%" PRId64 " more lines on hotword problems are not logged. In all: %" PRId64
                   " tokens in %" PRId64 " hotword lines are not in the token table, %" PRId64
                   " boosting scores are invalid",
                   left_out_, unknown_tokens_, unknown_lines_, invalid_scores_);
  }

 private:
  bool MayLog() {
    if (logged_ == kMaxLoggedLines) {
      ++left_out_;
      return false;
    }
    ++logged_;
    return true;
  }

  int32_t logged_ = 0;
  int64_t left_out_ = 0;
  int64_t unknown_lines_ = 0;
  int64_t unknown_tokens_ = 0;
  int64_t invalid_scores_ = 0;
};

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The number at the start of `text` (anything after it is ignored); false when there is
// none or it is not finite.
bool ReadLeadingNumber(const std::string &text, float *value) {
  char *end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  if (end == text.c_str() || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

// The phrase is already written in pieces of the table: it begins with U+2581 and every
// word is a symbol.
bool IsPreTokenized(const std::vector<std::string> &words, const SymbolTable &symbol_table) {
  if (words[0].compare(0, kWordMark.size(), kWordMark) != 0) return false;
  for (const std::string &w : words) {
    if (!symbol_table.Contains(w)) return false;
  }
  return true;
}

void Append(const std::vector<std::string> &from, std::vector<std::string> *to) {
  to->insert(to->end(), from.begin(), from.end());
}

// Every byte spelled in the byte-level alphabet, with a blank after every third byte
// but the last, so that each three-byte character stands as a word of its own.
std::string SpellBytes(const std::string &word) {
  const auto &byte_to_char = GetByteToUnicodeTable();
  std::string spelled;
  for (size_t i = 0; i != word.size(); ++i) {
    spelled += byte_to_char.at(static_cast<uint8_t>(word[i]));
    if ((i + 1) % 3 == 0 && i + 1 != word.size()) spelled += ' ';
  }
  return spelled;
}

// Appends the token texts of one word of a phrase under `modeling_unit`.
void EncodeWord(const std::string &word, const std::string &modeling_unit,
                const tokmill::BpeEncoder *bpe_encoder, std::vector<std::string> *tokens) {
  std::vector<std::string> pieces;
  if (modeling_unit == "cjkchar") {
    Append(SplitUtf8(word), tokens);
  } else if (modeling_unit == "bpe") {
    bpe_encoder->Encode(word, &pieces);
    Append(pieces, tokens);
  } else if (modeling_unit == "cjkchar+bpe") {
    for (const std::string &unit : SplitUtf8(word)) {
      if (IsAsciiLetter(unit[0])) {
        bpe_encoder->Encode(unit, &pieces);
        Append(pieces, tokens);
      } else {
        tokens->push_back(unit);
      }
    }
  } else if (modeling_unit == "bbpe") {
    bpe_encoder->Encode(SpellBytes(word), &pieces);
    Append(pieces, tokens);
  } else {
    TRELVO_FATAL_IN("EncodeHotwords",
                    "modeling_unit should be one of bpe, cjkchar or cjkchar+bpe, given %s",
                    modeling_unit.c_str());
  }
}

}  // namespace

std::string HotwordTextForLog(const std::string &text) { return CutForLog(text, kShownLineBytes); }

bool EncodeHotwords(std::istream &is, const std::string &modeling_unit,
                    const SymbolTable &symbol_table, const tokmill::BpeEncoder *bpe_encoder,
                    std::vector<std::vector<int32_t>> *hotwords, std::vector<float> *boost_scores) {
  if (!bpe_encoder &&
      (modeling_unit == "bpe" || modeling_unit == "bbpe" || modeling_unit == "cjkchar+bpe")) {
    TRELVO_LOGE(
        "modeling_unit is '%s' but bpe_encoder is nullptr. Please check that decoding_method "
        "is modified_beam_search (the greedy-search decoders never construct the BPE encoder) "
        "and that bpe_vocab is set. Skipping hotwords.",
        modeling_unit.c_str());
    return false;
  }

  std::vector<std::string> encoded_lines;
  std::string line;
  while (std::getline(is, line)) {
    std::vector<std::string> phrase_words;
    std::string score_word;
    for (std::string &word : SplitWords(line)) {
      if (word[0] == ':') {
        score_word = std::move(word);
      } else if (!score_word.empty()) {
        TRELVO_LOGE("Boosting score should be put after the words/phrase, given %s.",
                    HotwordTextForLog(line).c_str());
        return false;
      } else {
        phrase_words.push_back(std::move(word));
      }
    }
    if (phrase_words.empty()) continue;

    std::vector<std::string> tokens;
    if (IsPreTokenized(phrase_words, symbol_table)) {
      tokens = phrase_words;
    } else {
      for (const std::string &word : phrase_words) {
        EncodeWord(word, modeling_unit, bpe_encoder, &tokens);
      }
    }
    if (!score_word.empty()) tokens.push_back(score_word);
    encoded_lines.push_back(Join(tokens));
  }
  return EncodeBase(encoded_lines, symbol_table, hotwords, boost_scores);
}

bool EncodeBase(const std::vector<std::string> &lines, const SymbolTable &symbol_table,
                std::vector<std::vector<int32_t>> *hotwords, std::vector<float> *boost_scores) {
  hotwords->clear();
  std::vector<float> scores;
  bool has_scores = false;
  ProblemLog problems;
  for (const std::string &line : lines) {
    std::vector<int32_t> ids;
    float score = 0;
    UnknownTokens unknown;
    for (const std::string &word : SplitWords(line)) {
      float value = 0;
      if (symbol_table.Contains(word)) {
        ids.push_back(symbol_table[word]);
      } else if (word[0] == '#' && ReadLeadingNumber(word.substr(1), &value)) {
        // A threshold: the graph of this build takes none from hotword lines.
      } else if (word[0] == ':') {
        if (ReadLeadingNumber(word.substr(1), &value)) {
          score = value;
          has_scores = true;
        } else {
          problems.InvalidScore(word, line);
        }
      } else if (word[0] == '@') {
        // A phrase text: the graph of this build takes none from hotword lines.
      } else {
        unknown.Add(word);
      }
    }
    if (unknown.count > 0) problems.Unknown(line, unknown);
    hotwords->push_back(std::move(ids));
    scores.push_back(score);
  }
  problems.Finish();
  if (has_scores) {
    *boost_scores = std::move(scores);
  } else {
    boost_scores->clear();
  }
  return problems.NoneFound();
}

}  // namespace trelvo
