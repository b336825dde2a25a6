/*
 * Tests hotword encoding against a twelve-entry token table and a small BPE vocabulary written to
 * a temporary folder. It covers how each modeling unit splits a line into ids, byte-level
 * spelling, tokens the table lacks, inputs refused as a whole, the fatal unknown unit, and
 * EncodeBase's score parsing, message cutting and log limit.
 */
#include "csrc/hotwords-encoding.h"

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "csrc/bbpe.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using Ids = std::vector<std::vector<int32_t>>;
using Scores = std::vector<float>;

const std::string kMark = "\xe2\x96\x81";  // U+2581
const std::string kNi = "\xe4\xbd\xa0";    // 你
const std::string kHao = "\xe5\xa5\xbd";   // 好

// The model's token table and its BPE vocabulary: HELLO splits into mark+HE, LL, O
// (-3 in total, no better split), WORLD is one piece (-1.5 beats mark+WOR, LD at -2);
// mark+MISS is a piece the token table lacks.
const std::string kTokens = "<blk> 0\n" + kMark + "HE 1\nLL 2\nO 3\n" + kMark + "WORLD 4\n" + kNi +
                            " 5\n" + kHao + " 6\nHELLO 7\n1 8\n:) 9\n# 10\n@ 11\n";
const std::vector<std::pair<std::string, std::string>> kVocab = {{"<unk>", "0"},
                                                                 {kMark + "HE", "-1"},
                                                                 {"LL", "-1"},
                                                                 {"O", "-1"},
                                                                 {kMark + "WOR", "-1"},
                                                                 {"LD", "-1"},
                                                                 {kMark + "WORLD", "-1.5"},
                                                                 {kMark + "MISS", "-1"}};

// Writes one "piece score" line per entry to bpe.vocab in `dir` and returns its path; every call
// writes the same file name.
std::string WriteVocab(const testing::TempDir &dir,
                       const std::vector<std::pair<std::string, std::string>> &entries) {
  std::string text;
  for (const auto &[token, score] : entries) text += token + " " + score + "\n";
  const std::string path = dir.File("bpe.vocab");
  testing::WriteTextFile(path, text);
  return path;
}

// Reads a symbol table from in-memory text made of "symbol id" lines.
SymbolTable Table(const std::string &text) {
  std::istringstream is(text);
  return SymbolTable(is);
}

// The result of one EncodeHotwords call, together with everything the call wrote to stderr.
struct Encoded {
  bool ok;
  Ids ids;
  Scores scores;
  std::string log;
};

Encoded Encode(const std::string &text, const std::string &unit, const SymbolTable &table,
               const tokmill::BpeEncoder *encoder) {
  std::istringstream is(text);
  Encoded e{false, {{-1}}, {-1}, ""};  // stale values: must be replaced or left alone
  ::testing::internal::CaptureStderr();
  e.ok = EncodeHotwords(is, unit, table, encoder, &e.ids, &e.scores);
  e.log = ::testing::internal::GetCapturedStderr();
  return e;
}

class HotwordsEncodingTest : public ::testing::Test {
 protected:
  // The encoder reads the vocabulary written just before. dir_ is declared first, so it already
  // exists when this initializer runs.
  HotwordsEncodingTest() : table_(Table(kTokens)), encoder_(WriteVocab(dir_, kVocab), 1) {}

  testing::TempDir dir_;
  const SymbolTable table_;
  const tokmill::BpeEncoder encoder_;
};

TEST_F(HotwordsEncodingTest, LinesPerModelingUnit) {
  // Traced for the first bpe case: HELLO gives 1, 2, 3 and WORLD gives 4. Once any line carries a
  // score, lines without one get 0, so the scores are {3, 0}; with no score in the whole input,
  // the scores stay empty.
  const struct {
    std::string unit;
    std::string text;
    Ids ids;
    Scores scores;
  } cases[] = {
      {"bpe", "HELLO WORLD :3\nHELLO\n", {{1, 2, 3, 4}, {1, 2, 3}}, {3, 0}},
      {"bpe", "HELLO\nWORLD\n", {{1, 2, 3}, {4}}, {}},         // no score anywhere: empty
      {"bpe", "\n  \t\n:2\nWORLD :1 :2.5\r\n", {{4}}, {2.5}},  // empty phrases are skipped
      {"bpe", "", {}, {}},
      {"cjkchar", kNi + kHao + "\n" + kNi + " " + kHao + " :1.5\n", {{5, 6}, {5, 6}}, {0, 1.5}},
      {"cjkchar", kNi + "HELLO" + kHao, {{5, 7, 6}}, {}},  // the English word stays whole
      {"cjkchar+bpe", kNi + "HELLO 1" + kHao, {{5, 1, 2, 3, 8, 6}}, {}},
      {"cjkchar+bpe", "HELLO " + kNi, {{1, 2, 3, 5}}, {}},
      // A phrase written in table pieces is taken as it is, whatever the unit.
      {"cjkchar", kMark + "HE LL O :2", {{1, 2, 3}}, {2}},
      {"bpe", kMark + "WORLD " + kMark + "HE", {{4, 1}}, {}},
      {"other", kMark + "HE", {{1}}, {}},
      // '#' and '@' words of the phrase are encoded like any other word.
      {"cjkchar", "#1 @" + kNi, {{10, 8, 11, 5}}, {}},
  };
  for (const auto &c : cases) {
    const Encoded e = Encode(c.text, c.unit, table_, &encoder_);
    EXPECT_TRUE(e.ok) << c.unit << ": " << c.text << "\n" << e.log;
    EXPECT_EQ(e.ids, c.ids) << c.unit << ": " << c.text;
    EXPECT_EQ(e.scores, c.scores) << c.unit << ": " << c.text;
  }
}

// Byte-level vocabularies spell every byte in the byte alphabet; a three-byte character
// stands as a word of its own, so two CJK characters give two marked pieces.
TEST_F(HotwordsEncodingTest, BytesSpelledForByteLevelVocabularies) {
  // GetByteToUnicodeTable maps each byte to its byte-level spelling, and spelled() applies it to
  // every byte of a string.
  const auto &spell = GetByteToUnicodeTable();
  auto spelled = [&spell](const std::string &s) {
    std::string out;
    for (const char c : s) out += spell.at(static_cast<uint8_t>(c));
    return out;
  };
  const std::string ni = kMark + spelled(kNi);
  const std::string hao = kMark + spelled(kHao);
  const std::string ab = kMark + "ab";
  const SymbolTable table = Table(ni + " 3\n" + hao + " 4\n" + ab + " 5\n");
  // Pieces spelled in the byte alphabet make the table byte-level.
  ASSERT_TRUE(table.is_bbpe());
  const tokmill::BpeEncoder encoder(
      WriteVocab(dir_, {{ni, "-1"}, {hao, "-1"}, {ab, "-1"}, {kMark + spelled(kNi + kHao), "-1"}}),
      1);
  // The vocabulary holds the merged piece of both characters, but each character is its own word,
  // so the first line gives ids 3 and 4. "ab :2" gives 5 with score 2.
  const Encoded e = Encode(kNi + kHao + "\nab :2\n", "bbpe", table, &encoder);
  EXPECT_TRUE(e.ok) << e.log;
  EXPECT_EQ(e.ids, (Ids{{3, 4}, {5}}));
  EXPECT_EQ(e.scores, (Scores{0, 2}));
}

TEST_F(HotwordsEncodingTest, MissingTokensAreLoggedAndLeftOut) {
  // MISS encodes to mark+MISS, which the table lacks. That piece is logged and dropped, the rest
  // of its line and the next line are kept, and the call returns false.
  const Encoded e = Encode("HELLO MISS :2\nWORLD\n", "bpe", table_, &encoder_);
  EXPECT_FALSE(e.ok);
  EXPECT_EQ(e.ids, (Ids{{1, 2, 3}, {4}}));
  EXPECT_EQ(e.scores, (Scores{2, 0}));
  EXPECT_THAT(e.log, HasSubstr("EncodeBase:"));
  // The message quotes the line in its encoded pieces, not as written.
  EXPECT_THAT(e.log, HasSubstr("Cannot find ID for token " + kMark + "MISS at line: " + kMark +
                               "HE LL O " + kMark + "MISS :2. (Hint: Check the tokens.txt see if " +
                               kMark + "MISS in it)\n"));

  // Not pre-tokenized as one word is no symbol: every word is split into characters.
  const Encoded mixed = Encode(kMark + "HE XX", "cjkchar", table_, &encoder_);
  EXPECT_FALSE(mixed.ok);
  EXPECT_EQ(mixed.ids, (Ids{{}}));
}

TEST_F(HotwordsEncodingTest, RefusedInputLeavesTheOutputsUntouched) {
  // A score before the words on any line refuses the whole input, so even the valid first line is
  // not written out.
  const Encoded late = Encode("WORLD\n:2 HELLO\n", "bpe", table_, &encoder_);
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.ids, (Ids{{-1}}));
  EXPECT_EQ(late.scores, (Scores{-1}));
  EXPECT_THAT(late.log, HasSubstr("Boosting score should be put after the words/phrase, given "
                                  ":2 HELLO.\n"));
  // A long line is cut in the message.
  const Encoded long_late = Encode(":2 " + std::string(1000, 'H'), "bpe", table_, &encoder_);
  EXPECT_THAT(long_late.log,
              HasSubstr("given :2 " + std::string(197, 'H') + "... (1003 bytes).\n"));
  EXPECT_LT(long_late.log.size(), 400u);

  // These units need the BPE encoder. With a null one the input is refused, and the outputs keep
  // their stale values.
  for (const std::string unit : {"bpe", "bbpe", "cjkchar+bpe"}) {
    const Encoded e = Encode("HELLO\n", unit, table_, nullptr);
    EXPECT_FALSE(e.ok) << unit;
    EXPECT_EQ(e.ids, (Ids{{-1}})) << unit;
    EXPECT_THAT(e.log, HasSubstr("modeling_unit is '" + unit +
                                 "' but bpe_encoder is nullptr. Please check that "
                                 "decoding_method is modified_beam_search (the greedy-search "
                                 "decoders never construct the BPE encoder) and that bpe_vocab "
                                 "is set. Skipping hotwords.\n"))
        << unit;
  }
  EXPECT_TRUE(Encode(kNi + "\n", "cjkchar", table_, nullptr).ok);  // needs no encoder
}

TEST_F(HotwordsEncodingTest, UnknownModelingUnitIsFatalWhenAWordMustBeEncoded) {
  Ids ids;
  Scores scores;
  std::istringstream is("HELLO\n");
  // Exit code 255 is an exit status of -1 seen through its low eight bits.
  EXPECT_EXIT(
      EncodeHotwords(is, "char", table_, &encoder_, &ids, &scores), ::testing::ExitedWithCode(255),
      HasSubstr("modeling_unit should be one of bpe, cjkchar or cjkchar+bpe, given char\n"));
  // Lines with no word never reach the unit check, so an unknown unit is not fatal for them.
  EXPECT_TRUE(Encode("\n:2\n", "char", table_, &encoder_).ok);
}

TEST(EncodeBaseTest, ScoreThresholdAndTextWords) {
  // "#x" and ":)" are table symbols, so they are never read as a threshold or a score.
  const SymbolTable table = Table("a 1\nb 2\n#x 3\n:) 4\n");
  const std::string kNoId = "Cannot find ID for token ";
  const std::string kBadScore = "Invalid boosting score ";
  // In these lines a '#' word holding a number and an '@' word give no id and no error. "#abc", in
  // contrast, is looked up as a token and fails.
  const struct {
    std::string line;
    bool ok;
    std::vector<int32_t> ids;
    float score;
    std::string log;  // a part of the log line of a failure
  } cases[] = {
      {"a b", true, {1, 2}, 0, ""},
      {"a #0.5 @hello b :2", true, {1, 2}, 2, ""},
      {"a :1 :3", true, {1}, 3, ""},        // the last score counts
      {"a :2.5x", true, {1}, 2.5, ""},      // characters after the number are ignored
      {"#x :) a", true, {3, 4, 1}, 0, ""},  // symbols are looked up first
      // A score word that holds no number is named as such, never a crash.
      {"a :abc",
       false,
       {1},
       0,
       kBadScore + ":abc at line: a :abc. Write it as ':' followed by a number, for example "
                   "':2.5'\n"},
      {"a :", false, {1}, 0, kBadScore + ": at line: a :."},
      {"a :nan", false, {1}, 0, kBadScore + ":nan at line"},
      {"a #abc b", false, {1, 2}, 0, kNoId + "#abc at line: a #abc b."},
      {"c a", false, {1}, 0, kNoId + "c at line: c a."},
  };
  for (const auto &c : cases) {
    Ids ids;
    Scores scores;
    ::testing::internal::CaptureStderr();
    const bool ok = EncodeBase({c.line}, table, &ids, &scores);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.ok) << c.line;
    EXPECT_EQ(ids, Ids{c.ids}) << c.line;
    // With a single line and no valid score, the scores are expected to be empty, not {0}.
    EXPECT_EQ(scores, c.score != 0 ? Scores{c.score} : Scores{}) << c.line;
    // A line that encodes cleanly must log nothing at all.
    if (c.ok) {
      EXPECT_EQ(log, "") << c.line;
    } else {
      EXPECT_THAT(log, HasSubstr(c.log)) << c.line;
    }
  }
}

// Runs EncodeBase on `lines` and returns only what it logged.
std::string EncodeBaseLog(const std::vector<std::string> &lines, const SymbolTable &table) {
  Ids ids;
  Scores scores;
  ::testing::internal::CaptureStderr();
  EncodeBase(lines, table, &ids, &scores);
  return ::testing::internal::GetCapturedStderr();
}

// One log line per hotword line names the count of its unknown tokens and the first five
// distinct ones; hotword text in it is cut, so that its length does not grow with the line.
TEST(EncodeBaseTest, OneLogLinePerHotwordLine) {
  const SymbolTable table = Table("a 1\n");
  std::string long_line = "a " + kNi;
  // The line is "a ", one three-byte character and 20000 copies of " xyz", 80005 bytes in all. It
  // has 20001 unknown words but only two distinct ones.
  for (int32_t i = 0; i < 20000; ++i) long_line += " xyz";
  const std::string x300(300, 'x');
  const std::string kHint = ". (Hint: Check the tokens.txt see if ";
  // The cut points seen here are a line at 200 bytes ("a " and 198 x of 302), a token at 50 bytes,
  // and a score word at 50 bytes (":" and 49 x of 301). Each cut is followed by the full length.
  const std::pair<std::string, std::string> cases[] = {
      {"a q", "Cannot find ID for token q at line: a q" + kHint + "q in it)\n"},
      {"p p p", "Cannot find ID for 3 tokens at line: p p p" + kHint + "these are in it: p)\n"},
      {"p q p r s t u v", "Cannot find ID for 8 tokens at line: p q p r s t u v" + kHint +
                              "these are in it: p q r s t ...)\n"},
      {long_line, "Cannot find ID for 20001 tokens at line: a " + kNi + " xyz xyz"},
      {long_line, " xy... (80005 bytes)" + kHint + "these are in it: " + kNi + " xyz)\n"},
      {"a " + x300, "Cannot find ID for token " + x300.substr(0, 50) +
                        "... (300 bytes) at line: a " + x300.substr(0, 198) + "... (302 bytes)" +
                        kHint + x300.substr(0, 50) + "... (300 bytes) in it)\n"},
      {"a :" + x300, "Invalid boosting score :" + x300.substr(0, 49) + "... (301 bytes) at"},
  };
  for (const auto &[line, message] : cases) {
    const std::string log = EncodeBaseLog({line}, table);
    EXPECT_THAT(log, HasSubstr(message)) << line.substr(0, 20);
    // Each hotword line adds exactly one log line, however many problems it has.
    EXPECT_EQ(testing::CountOf(log, "\n"), 1) << line.substr(0, 20);
    EXPECT_LT(log.size(), 700u) << line.substr(0, 20);
  }
}

// After 20 lines on problems the log stops; one closing line gives the totals.
TEST(EncodeBaseTest, StopsLoggingAfterAFixedNumberOfLinesWithATotal) {
  const SymbolTable table = Table("a 1\n");
  std::vector<std::string> lines;
  for (int32_t i = 0; i < 30; ++i) {
    // The sixth line has an invalid score. The other 29 lines have two unknown words each, "uN"
    // and "v", after the known "a".
    lines.push_back(i == 5 ? "a :x" : "a u" + std::to_string(i) + " v");
  }
  Ids ids;
  Scores scores;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(EncodeBase(lines, table, &ids, &scores));
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Problems never drop the known token, so every line keeps its id 1.
  EXPECT_EQ(ids, Ids(30, {1}));
  // Twenty problem lines (19 unknown-token lines and the score line, from the first 20 input
  // lines) plus the closing total make 21.
  EXPECT_EQ(testing::CountOf(log, "\n"), 21);
  EXPECT_EQ(testing::CountOf(log, "Cannot find ID for 2 tokens at line: a u"), 19);
  EXPECT_THAT(log, HasSubstr("Invalid boosting score :x at line: a :x."));
  EXPECT_THAT(log, HasSubstr("Cannot find ID for 2 tokens at line: a u19 v."));
  // Input lines from the 21st on are counted but not logged.
  EXPECT_THAT(log, Not(HasSubstr("a u20 v")));
  EXPECT_THAT(log, HasSubstr("EncodeBase:"));
  // The totals cover all input lines: 29 lines with 2 unknown words each make 58 tokens, plus the
  // one invalid score.
  EXPECT_THAT(log,
              EndsWith(" 10 more lines on hotword problems are not logged. In all: 58 tokens in "
                       "29 hotword lines are not in the token table, 1 boosting scores are "
                       "invalid\n"));
}

}  // namespace
}  // namespace trelvo
