/*
 * Exercises RuleFstNormalizer and ReadRuleFstArchive against prebuilt test FSTs from the test
 * model folder. The tests cover plain rewriting along the cheapest path, keeping epsilon outputs
 * as zero bytes, and reading a rule through a shell command. They also cover paired word and
 * pronunciation rewriting and reading archives, including a death test for a file that is not an
 * archive.
 */
#include "csrc/rule-fst-normalizer.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::HasSubstr;
using trelvo::testing::TempDir;
using trelvo::testing::WriteTextFile;

// Rule file names are appended directly to this path, which is why it ends with a slash.
const std::string kDir = TRELVO_TEST_MODELS_DIR "/itn-test-fsts/";

TEST(RuleFstNormalizerTest, RewritesTextAlongTheCheapestPath) {
  const struct {
    const char *rule;
    std::string text;
    std::string expected;
  } cases[] = {
      {"copy-all.fst", "hello \xe4\xb8\x96\xe7\x95\x8c!", "hello \xe4\xb8\x96\xe7\x95\x8c!"},
      {"copy-all.fst", "", ""},
      {"a-numbers.fst", "one hundred apples", "100 apples"},
      {"a-numbers.fst", "two apples", "two apples"},
      {"digits-only.fst", "123", "123"},
      {"digits-only.fst", "12 apples", ""},  // the rule does not accept the text
      {"digits-only.fst", "", ""},
  };
  // Each case builds its own normaliser because the cases use different rule files.
  for (const auto &c : cases) {
    const RuleFstNormalizer normalizer(kDir + c.rule);
    EXPECT_EQ(normalizer.Normalize(c.text, true), c.expected) << c.rule << ": " << c.text;
  }
}

TEST(RuleFstNormalizerTest, EpsilonOutputsBecomeZeroBytesWhenKept) {
  const RuleFstNormalizer normalizer(kDir + "a-numbers.fst");
  // "one hundred" has 11 bytes: 3 map to the digits and the other 8 to epsilon. With
  // drop_epsilon_output false, each of those 8 becomes a byte 0.
  EXPECT_EQ(normalizer.Normalize("one hundred", false), std::string("100") + std::string(8, '\0'));
}

TEST(RuleFstNormalizerTest, ReadsFromACommandAndRefusesMissingFiles) {
  // A trailing '|' makes the constructor read the FST from the output of the command, here cat of
  // the same file.
  const RuleFstNormalizer piped("cat " + kDir + "a-numbers.fst |");
  EXPECT_EQ(piped.Normalize("one hundred", true), "100");
  // Construction must throw for a missing file; ADD_FAILURE marks the test failed if it returns
  // normally.
  try {
    RuleFstNormalizer missing(kDir + "missing.fst");
    ADD_FAILURE();
  } catch (const std::runtime_error &e) {
    EXPECT_THAT(e.what(), HasSubstr("Error opening input stream " + kDir + "missing.fst"));
  }
}

TEST(RuleFstNormalizerTest, PairedModeWritesTheWordWhereThePronunciationPassesThrough) {
  const RuleFstNormalizer copy(kDir + "copy-all.fst");
  const std::string zhong = "\xe4\xb8\xad";  // 3 bytes
  const std::string a = "\xe5\x95\x8a";
  const std::string oo = "\xe5\x93\xa6\xe5\x93\xa6";  // 6 bytes
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> pronunciations;
    std::string expected;
  } cases[] = {
      {{zhong}, {"zhong1"}, zhong},                 // pronunciation longer than the word
      {{a}, {"a1"}, a},                             // shorter: the whole character is kept
      {{oo, zhong}, {"o2", "zhong1"}, oo + zhong},  // much shorter, then another word
      {{zhong, a}, {"zhong1"}, ""},                 // lists of different lengths
      {{}, {}, ""},
  };
  // NormalizePaired returns the empty string when the two lists differ in length, as the fourth
  // case expects.
  for (const auto &c : cases) {
    EXPECT_EQ(copy.NormalizePaired(c.words, c.pronunciations), c.expected);
  }
}

TEST(RuleFstNormalizerTest, PairedModeWritesTheRulesReplacementBytes) {
  const RuleFstNormalizer rule(kDir + "hr-rule.fst");
  const std::string hunan = "\xe6\xb9\x96\xe5\x8d\x97";
  const std::string wrong = "\xe8\x83\xa1\xe5\x8d\x97";  // sounds the same
  // The rule rewrites the pronunciation into output bytes of 0x80 and above, and these are written
  // in place of the word's own bytes.
  EXPECT_EQ(rule.NormalizePaired({wrong}, {"hu2nan2"}), hunan);
  // A word whose pronunciation is not rewritten stays, also past a short pronunciation.
  EXPECT_EQ(rule.NormalizePaired({wrong, "\xe5\x95\x8a"}, {"hu2nan2", "a1"}),
            hunan + "\xe5\x95\x8a");
}

TEST(ReadRuleFstArchiveTest, ReadsEveryEntryInArchiveOrder) {
  const auto normalizers = ReadRuleFstArchive(kDir + "rules.far");
  ASSERT_EQ(normalizers.size(), 2U);
  std::string text = "one hundred kilograms";
  // The first entry alone rewrites only the number. Applying both entries in archive order also
  // shortens the unit.
  EXPECT_EQ(normalizers[0]->Normalize(text, true), "100 kilograms");
  for (const auto &n : normalizers) text = n->Normalize(text, true);
  EXPECT_EQ(text, "100 kg");
  // A single FST file reads as an archive of one.
  EXPECT_EQ(ReadRuleFstArchive(kDir + "copy-all.fst").size(), 1U);
}

// Refusal ends the process with exit code 255, so only a death test can observe it.
TEST(ReadRuleFstArchiveDeathTest, RefusesAFileThatIsNoArchive) {
  TempDir dir;
  // Plain text is written instead of archive bytes.
  WriteTextFile(dir.File("rules.far"), "one hundred -> 100\n");
  EXPECT_EXIT(ReadRuleFstArchive(dir.File("rules.far")), ::testing::ExitedWithCode(255),
              "Rule far '.*rules.far' is not an FST archive");
}

}  // namespace
}  // namespace trelvo
