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

using ::testing::HasSubstr;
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

std::string WriteVocab(const testing::TempDir &dir,
                       const std::vector<std::pair<std::string, std::string>> &entries) {
  std::string text;
  for (const auto &[token, score] : entries) text += token + " " + score + "\n";
  const std::string path = dir.File("bpe.vocab");
  testing::WriteTextFile(path, text);
  return path;
}

SymbolTable Table(const std::string &text) {
  std::istringstream is(text);
  return SymbolTable(is);
}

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
  HotwordsEncodingTest() : table_(Table(kTokens)), encoder_(WriteVocab(dir_, kVocab), 1) {}

  testing::TempDir dir_;
  const SymbolTable table_;
  const tokmill::BpeEncoder encoder_;
};

TEST_F(HotwordsEncodingTest, LinesPerModelingUnit) {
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
  ASSERT_TRUE(table.is_bbpe());
  const tokmill::BpeEncoder encoder(
      WriteVocab(dir_, {{ni, "-1"}, {hao, "-1"}, {ab, "-1"}, {kMark + spelled(kNi + kHao), "-1"}}),
      1);
  const Encoded e = Encode(kNi + kHao + "\nab :2\n", "bbpe", table, &encoder);
  EXPECT_TRUE(e.ok) << e.log;
  EXPECT_EQ(e.ids, (Ids{{3, 4}, {5}}));
  EXPECT_EQ(e.scores, (Scores{0, 2}));
}

TEST_F(HotwordsEncodingTest, MissingTokensAreLoggedAndLeftOut) {
  const Encoded e = Encode("HELLO MISS :2\nWORLD\n", "bpe", table_, &encoder_);
  EXPECT_FALSE(e.ok);
  EXPECT_EQ(e.ids, (Ids{{1, 2, 3}, {4}}));
  EXPECT_EQ(e.scores, (Scores{2, 0}));
  EXPECT_THAT(e.log, HasSubstr("EncodeBase:"));
  EXPECT_THAT(e.log, HasSubstr("Cannot find ID for token " + kMark + "MISS at line: " + kMark +
                               "HE LL O " + kMark + "MISS :2. (Hint: Check the tokens.txt see if " +
                               kMark + "MISS in it)\n"));

  // Not pre-tokenized as one word is no symbol: every word is split into characters.
  const Encoded mixed = Encode(kMark + "HE XX", "cjkchar", table_, &encoder_);
  EXPECT_FALSE(mixed.ok);
  EXPECT_EQ(mixed.ids, (Ids{{}}));
}

TEST_F(HotwordsEncodingTest, RefusedInputLeavesTheOutputsUntouched) {
  const Encoded late = Encode("WORLD\n:2 HELLO\n", "bpe", table_, &encoder_);
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.ids, (Ids{{-1}}));
  EXPECT_EQ(late.scores, (Scores{-1}));
  EXPECT_THAT(late.log, HasSubstr("Boosting score should be put after the words/phrase, given "
                                  ":2 HELLO.\n"));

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
  EXPECT_EXIT(
      EncodeHotwords(is, "char", table_, &encoder_, &ids, &scores), ::testing::ExitedWithCode(255),
      HasSubstr("modeling_unit should be one of bpe, cjkchar or cjkchar+bpe, given char\n"));
  EXPECT_TRUE(Encode("\n:2\n", "char", table_, &encoder_).ok);
}

TEST(EncodeBaseTest, ScoreThresholdAndTextWords) {
  const SymbolTable table = Table("a 1\nb 2\n#x 3\n:) 4\n");
  const std::string kNoId = "Cannot find ID for token ";
  const std::string kBadScore = "Invalid boosting score ";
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
    EXPECT_EQ(scores, c.score != 0 ? Scores{c.score} : Scores{}) << c.line;
    if (c.ok) {
      EXPECT_EQ(log, "") << c.line;
    } else {
      EXPECT_THAT(log, HasSubstr(c.log)) << c.line;
    }
  }
}

// A phrase of 20,000 words none of which is a symbol: each is logged with the start of its
// line, not the whole line (which would log gigabytes).
TEST(EncodeBaseTest, LongLineIsCutInTheLog) {
  const SymbolTable table = Table("a 1\n");
  std::string line = "a " + kNi;
  for (int32_t i = 0; i < 20000; ++i) line += " xyz";
  Ids ids;
  Scores scores;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(EncodeBase({line}, table, &ids, &scores));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ids, Ids{{1}});
  EXPECT_THAT(log,
              HasSubstr("Cannot find ID for token " + kNi + " at line: a " + kNi + " xyz xyz"));
  EXPECT_THAT(log, HasSubstr(" xy... (80005 bytes). (Hint: Check the tokens.txt see if xyz in "
                             "it)\n"));
  EXPECT_LT(log.size(), 20001u * 400);
}

}  // namespace
}  // namespace trelvo
