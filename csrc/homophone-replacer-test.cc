/*
 * Builds a replacer from a small lexicon written to a temporary folder and from the rule FST of
 * the test models. It checks Apply's output, the debug log of lexicon problems and pronunciations,
 * and that a missing rule file throws.
 */
#include "csrc/homophone-replacer.h"

#include <stdexcept>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::HasSubstr;
using trelvo::testing::TempDir;
using trelvo::testing::WriteTextFile;

const std::string kRule = TRELVO_TEST_MODELS_DIR "/itn-test-fsts/hr-rule.fst";
const std::string kHunan = "\xe6\xb9\x96\xe5\x8d\x97";  // the right word
const std::string kHuNan = "\xe8\x83\xa1\xe5\x8d\x97";  // sounds the same
const std::string kZhongGuo = "\xe4\xb8\xad\xe5\x9b\xbd";
const std::string kA = "\xe5\x95\x8a";
const std::string kOo = "\xe5\x93\xa6\xe5\x93\xa6";
const std::string kMa = "\xe5\x90\x97";
const std::string kWo = "\xe6\x88\x91";
const std::string kKong = "\xe7\xa9\xba";

class HomophoneReplacerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The second kZhongGuo entry carries another pronunciation and the kKong entry has none;
    // ReadLexicon logs and skips both.
    WriteTextFile(lexicon_, kHunan + " hu2 nan2\n" + kHuNan + " hu2 nan2\n" + kZhongGuo +
                                " zhong1 guo2\n" + kA + " a\n" + kOo + " o2\n" + kMa + " ma5\n" +
                                kZhongGuo + " zhong4 guo2\n" + kKong + "\n");
  }
  TempDir dir_;
  const std::string lexicon_ = dir_.File("lexicon.txt");
};

TEST_F(HomophoneReplacerTest, ReplacesHomophonesAndKeepsTheRest) {
  const HomophoneReplacer hr(lexicon_, kRule, false);
  // The expected texts show that the input's spaces are not kept. Apply adds one space after each
  // phrase that starts with an ASCII letter, so "abc" gets one, "123" none, and a final one is
  // dropped.
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {kHuNan, kHunan},
      {kWo + kZhongGuo, kWo + kZhongGuo},  // unknown characters pass as themselves
      {"hello world", "hello world"},
      {"abc 123 def", "abc 123def"},
      {"hello " + kHuNan + " world", "hello " + kHunan + "world"},
      {kA, kA},  // pronunciation shorter than the character
      {kOo + kHuNan, kOo + kHunan},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(hr.Apply(c.text), c.expected) << c.text;
}

TEST_F(HomophoneReplacerTest, LexiconLinesAreCheckedOneByOne) {
  ::testing::internal::CaptureStderr();
  // With debug on, building the replacer logs each skipped lexicon entry and the rule file it
  // loads.
  const HomophoneReplacer hr(lexicon_, kRule, true);
  const std::string built = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(built, HasSubstr("Duplicated word: " + kZhongGuo + " at line 7:" + kZhongGuo +
                               " zhong4 guo2. Ignore it.\n"));
  EXPECT_THAT(built, HasSubstr("Empty pronunciation for word '" + kKong + "' at line 8:" + kKong +
                               ". Ignore it.\n"));
  EXPECT_THAT(built, HasSubstr("hr rule fst: " + kRule + "\n"));

  ::testing::internal::CaptureStderr();
  // Each non-ASCII phrase is logged with its pronunciation, its syllables joined without a
  // separator.
  hr.Apply(kMa + kA + kZhongGuo);
  const std::string applied = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(applied, HasSubstr(kMa + " ma51\n"));              // tone 1 after a digit above 4
  EXPECT_THAT(applied, HasSubstr(kA + " a1\n"));                 // and after a letter
  EXPECT_THAT(applied, HasSubstr(kZhongGuo + " zhong1guo2\n"));  // the first entry wins
  EXPECT_THAT(applied, HasSubstr("Output text: '" + kMa + kA + kZhongGuo + "'"));
}

TEST_F(HomophoneReplacerTest, UnreadableRuleRaises) {
  // The path names no file, so the rule normalizer cannot read it.
  EXPECT_THROW(HomophoneReplacer(lexicon_, dir_.File("missing.fst"), false), std::runtime_error);
}

}  // namespace
}  // namespace trelvo
