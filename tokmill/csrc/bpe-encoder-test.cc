#include "tokmill/csrc/bpe-encoder.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/test-utils.h"

namespace tokmill {
namespace {

using ::testing::EndsWith;
using Pieces = std::vector<std::string>;

const std::string kMark = "\xe2\x96\x81";  // U+2581

// Writes "token score" lines to a vocabulary file in `dir`.
std::string WriteVocab(const trelvo::testing::TempDir &dir,
                       const std::vector<std::pair<std::string, std::string>> &entries) {
  std::string text;
  for (const auto &[token, score] : entries) text += token + " " + score + "\n";
  const std::string path = dir.File("vocab.txt");
  trelvo::testing::WriteTextFile(path, text);
  return path;
}

Pieces Encode(const BpeEncoder &encoder, const std::string &text) {
  Pieces pieces{"stale"};
  encoder.Encode(text, &pieces);
  return pieces;
}

// The byte tokens "<0x00>" ... "<0xFF>" with score 0.
std::vector<std::pair<std::string, std::string>> ByteTokens() {
  std::vector<std::pair<std::string, std::string>> entries;
  for (int b = 0; b < 256; ++b) {
    char token[8];
    std::snprintf(token, sizeof(token), "<0x%02X>", b);
    entries.emplace_back(token, "0");
  }
  return entries;
}

TEST(BpeEncoderTest, ChoosesTheSplitWithTheGreatestTotalScore) {
  const trelvo::testing::TempDir dir;
  const BpeEncoder encoder(WriteVocab(dir, {{"<unk>", "0"},
                                            {kMark + "HE", "-1"},
                                            {"LLO", "-2"},
                                            {kMark + "HELLO", "-2.5"},
                                            {kMark + "WOR", "-1"},
                                            {"LD", "-1"},
                                            {kMark + "WORLD", "-3"},
                                            {kMark + "A", "-1"},
                                            {"B", "-1"},
                                            {kMark + "AB", "-2"},
                                            {kMark + "CD", "-3"},
                                            {kMark + "C", "-1"}}),
                           2);
  const struct {
    std::string text;
    Pieces pieces;
  } cases[] = {
      {"HELLO", {kMark + "HELLO"}},  // -2.5 beats -1 - 2
      {"HELLO WORLD", {kMark + "HELLO", kMark + "WOR", "LD"}},
      {" \tHELLO\r\n  WORLD \n", {kMark + "HELLO", kMark + "WOR", "LD"}},
      {"AB", {kMark + "A", "B"}},                   // equal totals: the shorter first piece stays
      {"CD", {kMark + "C", "<unk>"}},               // the unmatched D costs nothing: -1 beats -3
      {"Q", {"<unk>", "<unk>", "<unk>", "<unk>"}},  // the mark too is unmatched here
      {"HELLO\xc3\xa9", {kMark + "HELLO", "<unk>", "<unk>"}},  // one piece per byte
      {"", {}},
      {" \t \n", {}},
  };
  for (const auto &c : cases) EXPECT_EQ(Encode(encoder, c.text), c.pieces) << c.text;
  EXPECT_EQ(encoder.NumTokens(), 12);
  EXPECT_EQ(encoder.UnknownIndex(), 0);
  EXPECT_FALSE(encoder.HasBytePieces());
  EXPECT_EQ(encoder.NumThreads(), 2);
}

TEST(BpeEncoderTest, RepeatedTokenKeepsItsFirstScore) {
  const trelvo::testing::TempDir dir;
  const BpeEncoder encoder(
      WriteVocab(dir, {{kMark, "-1"}, {"X", "-1"}, {kMark + "X", "-10"}, {kMark + "X", "-0.5"}}),
      1);
  EXPECT_EQ(Encode(encoder, "X"), (Pieces{kMark, "X"}));  // -2 beats -10
}

// An unmatched byte adds nothing to the total, and the path goes on past it: "HI" and the
// mark before the unmatched bytes total -1.5, which beats -2 for the mark alone. Were the
// path cut at an unmatched byte (scored 0 from there), "H" and "I" would look free and the
// split mark, <0x48>, <0x49> (-1 up to "é") would beat the piece the model knows, mark+HI.
TEST(BpeEncoderTest, UnmatchedBytesBecomeByteTokens) {
  const trelvo::testing::TempDir dir;
  auto entries = ByteTokens();
  entries.insert(entries.begin(), {{"<unk>", "0"}, {kMark, "-1"}});
  entries.emplace_back(kMark + "HI", "-0.5");
  const BpeEncoder encoder(WriteVocab(dir, entries), 1);
  EXPECT_TRUE(encoder.HasBytePieces());
  EXPECT_EQ(encoder.FirstBytePiece(), 2);
  EXPECT_EQ(encoder.NumBytePieces(), 256);
  EXPECT_EQ(Encode(encoder, "HI \xc3\xa9"), (Pieces{kMark + "HI", kMark, "<0xC3>", "<0xA9>"}));
}

// The byte tokens must follow "<0x00>" up to "<0xFF>"; a vocabulary that stops short, at
// its end or before other tokens, says so when it is read and gives "<unk>" for the bytes
// past them instead of reading past the token list or taking another token.
TEST(BpeEncoderTest, ByteTokensPastTheRunGiveUnk) {
  for (const bool more_tokens : {false, true}) {
    const trelvo::testing::TempDir dir;
    std::vector<std::pair<std::string, std::string>> entries = {
        {kMark, "-1"}, {"<0x00>", "0"}, {"<0x01>", "0"}};
    if (more_tokens) entries.insert(entries.end(), {{"x", "-1"}, {"y", "-1"}, {"<0x03>", "0"}});
    ::testing::internal::CaptureStderr();
    const BpeEncoder encoder(WriteVocab(dir, entries), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "The vocabulary has 2 byte tokens in order from <0x00>, not 256: bytes from <0x02> "
              "on are encoded as <unk>\n");
    EXPECT_EQ(encoder.NumBytePieces(), 2);
    EXPECT_EQ(Encode(encoder, std::string("\x01\x03\xc3", 3)),
              (Pieces{kMark, "<0x01>", "<unk>", "<unk>"}));
  }
}

TEST(BpeEncoderTest, BadVocabularyEndsTheProcess) {
  const std::string missing = "/nonexistent/vocab.txt";
  EXPECT_EXIT(BpeEncoder(missing, 1), ::testing::ExitedWithCode(255),
              EndsWith("Open vocab file failed : " + missing));

  const std::string prefix =
      "Each line in vocab should contain two items (seperate by space), the first one is bpe "
      "token, the second one is score, given : ";
  for (const std::string line : {"abc", "", "abc def"}) {
    const trelvo::testing::TempDir dir;
    const std::string path = dir.File("bad.txt");
    trelvo::testing::WriteTextFile(path, "ok -1\n" + line + "\nlast -2\n");
    EXPECT_EXIT(BpeEncoder(path, 1), ::testing::ExitedWithCode(255), EndsWith(prefix + line))
        << line;
  }
}

}  // namespace
}  // namespace tokmill
