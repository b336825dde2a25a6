#include "tokmill/csrc/bpe-encoder.h"

#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>

#include "csrc/log.h"

namespace tokmill {
namespace {

// U+2581, the mark that starts every word.
constexpr char kWordMark[] = "\xe2\x96\x81";
const char kWhitespace[] = " \t\n\v\f\r";

// Writes `message` to standard error as it is (no line break added), flushes both
// streams and ends the process with status -1.
[[noreturn]] void Fail(const std::string &message) {
  std::cerr << message;
  trelvo::FlushAndExit(-1);
}

// Every whitespace-separated word of `text` prefixed with the word mark, joined without
// separators.
std::string MarkWords(const std::string &text) {
  std::string marked;
  size_t start = text.find_first_not_of(kWhitespace);
  while (start != std::string::npos) {
    const size_t end = text.find_first_of(kWhitespace, start);
    marked += kWordMark;
    marked.append(text, start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? end : text.find_first_not_of(kWhitespace, end);
  }
  return marked;
}

// "<0x" and the byte in two upper-case hexadecimal digits, then ">".
std::string ByteToken(int32_t byte) {
  char text[8];
  std::snprintf(text, sizeof(text), "<0x%02X>", byte);
  return text;
}

}  // namespace

BpeEncoder::BpeEncoder(const std::string &vocab_path, int32_t num_threads) : pool_(num_threads) {
  std::ifstream is(vocab_path);
  if (!is) Fail("Open vocab file failed : " + vocab_path);
  Build(is);
}

void BpeEncoder::Build(std::istream &is) {
  LoadVocab(is);
  // Equal tokens: the first in file order keeps the key.
  for (size_t i = 0; i != tokens_.size(); ++i) trie_.Insert(tokens_[i], static_cast<int32_t>(i));
}

void BpeEncoder::LoadVocab(std::istream &is) {
  tokens_.clear();
  scores_.clear();
  std::string line;
  while (std::getline(is, line)) {
    std::istringstream fields(line);
    std::string token;
    float score = 0;
    if (!(fields >> token >> score)) {
      Fail(
          "Each line in vocab should contain two items (seperate by space), the first one is "
          "bpe token, the second one is score, given : " +
          line);
    }
    const auto index = static_cast<int32_t>(tokens_.size());
    if (token == "<0x00>") {
      has_byte_pieces_ = true;
      first_byte_piece_ = index;
    } else if (token == "<unk>") {
      unknown_index_ = index;
    }
    tokens_.push_back(token);
    scores_.push_back(score);
  }
  CountBytePieces();
}

void BpeEncoder::CountBytePieces() {
  num_byte_pieces_ = 0;
  if (!has_byte_pieces_) return;
  while (num_byte_pieces_ < 256 &&
         first_byte_piece_ + num_byte_pieces_ < static_cast<int32_t>(tokens_.size()) &&
         tokens_[first_byte_piece_ + num_byte_pieces_] == ByteToken(num_byte_pieces_)) {
    ++num_byte_pieces_;
  }
  if (num_byte_pieces_ < 256) {
    std::cerr << "The vocabulary has " << num_byte_pieces_
              << " byte tokens in order from <0x00>, not 256: bytes from "
              << ByteToken(num_byte_pieces_) << " on are encoded as <unk>\n";
  }
}

void BpeEncoder::Encode(const std::string &text, std::vector<std::string> *pieces) const {
  const std::string s = MarkWords(text);
  EmitPieces(s, Viterbi(s), pieces);
}

std::vector<std::vector<BpeEncoder::Segment>> BpeEncoder::BuildLattice(const std::string &s) const {
  std::vector<std::vector<Segment>> lattice(s.size());
  std::vector<ByteTrie::Hit> hits;
  for (size_t j = 0; j != s.size(); ++j) {
    trie_.CommonPrefixSearch(s.data() + j, s.size() - j, &hits);
    for (const ByteTrie::Hit &hit : hits) {
      lattice[j].push_back({hit.value, static_cast<int32_t>(j) + hit.length, scores_[hit.value]});
    }
  }
  return lattice;
}

std::vector<BpeEncoder::Segment> BpeEncoder::Viterbi(const std::string &s) const {
  const std::vector<std::vector<Segment>> lattice = BuildLattice(s);
  const auto length = static_cast<int32_t>(s.size());
  std::vector<Segment> best(s.size() + 1);
  best[length] = {0, 0, 0};
  for (int32_t j = length - 1; j >= 0; --j) {
    if (lattice[j].empty()) {
      // A position without a match costs nothing: its byte is emitted on its own and the
      // path goes on with the best path from the next byte.
      best[j] = {0, -1, best[j + 1].score};
      continue;
    }
    Segment entry{0, -1, -std::numeric_limits<float>::infinity()};
    for (const Segment &m : lattice[j]) {
      const float total = best[m.end].score + m.score;
      // On equal totals the shorter token, listed first, stays.
      if (total > entry.score || (total == entry.score && m.end <= entry.end)) {
        entry = {m.index, m.end, total};
      }
    }
    if (entry.score == -std::numeric_limits<float>::infinity()) entry.score = 0;
    best[j] = entry;
  }
  return best;
}

void BpeEncoder::EmitPieces(const std::string &s, const std::vector<Segment> &best,
                            std::vector<std::string> *pieces) const {
  pieces->clear();
  size_t i = 0;
  while (i < s.size()) {
    if (best[i].end == -1) {
      pieces->push_back(BytePiece(static_cast<unsigned char>(s[i])));
      ++i;
    } else {
      pieces->push_back(s.substr(i, best[i].end - i));
      i = best[i].end;
    }
  }
}

const std::string &BpeEncoder::BytePiece(unsigned char byte) const {
  static const std::string kUnknown = "<unk>";
  // A vocabulary whose byte tokens stop short of "<0xFF>" gives "<unk>" past them, never
  // another token nor a read past the vocabulary.
  if (byte < num_byte_pieces_) return tokens_[first_byte_piece_ + byte];
  return kUnknown;
}

}  // namespace tokmill
