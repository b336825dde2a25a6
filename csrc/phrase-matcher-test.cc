/*
 * Checks the greedy phrase grouping against a small word set: the longest matching span wins,
 * spans are limited by the search length, and units that start with ASCII letters or punctuation,
 * or spans that end in one, are never joined.
 */
#include "csrc/phrase-matcher.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "gtest/gtest.h"

namespace trelvo {
namespace {

using Units = std::vector<std::string>;

const std::string kZhong = "\xe4\xb8\xad";
const std::string kGuo = "\xe5\x9b\xbd";
const std::string kRen = "\xe4\xba\xba";
const std::string kHao = "\xe5\xa5\xbd";

TEST(PhraseMatcherTest, LongestLexiconSpanFirst) {
  const std::unordered_set<std::string> words = {kZhong + kGuo, kZhong + kGuo + kRen, kHao + "a",
                                                 std::string(11 * 3, 'x')};
  const struct {
    Units units;
    int32_t max_search_len;
    Units phrases;
  } cases[] = {
      {{kZhong, kGuo}, 10, {kZhong + kGuo}},
      {{kGuo, kZhong}, 10, {kGuo, kZhong}},
      {{kZhong, kGuo, kRen, kHao}, 10, {kZhong + kGuo + kRen, kHao}},
      {{kZhong, kGuo, kRen}, 2, {kZhong + kGuo, kRen}},
      {{kZhong, kGuo}, 0, {kZhong, kGuo}},  // 0 means spans of one unit
      {{"hello", kZhong, kGuo}, 10, {"hello", kZhong + kGuo}},
      {{kHao, "a"}, 10, {kHao, "a"}},  // a span ending in a letter is passed over
      {{",", kZhong, kGuo}, 10, {",", kZhong + kGuo}},
      {{}, 10, {}},
  };
  // Each case builds a fresh matcher. {kZhong, kGuo, kRen, kHao} takes the three-unit word over
  // its two-unit prefix because spans are tried longest first.
  for (const auto &c : cases) {
    EXPECT_EQ(PhraseMatcher(&words, c.units, false, c.max_search_len).Phrases(), c.phrases);
  }
}

TEST(PhraseMatcherTest, RunLongerThanTheSearchNeverMatches) {
  const std::string eleven = [] {
    std::string s;
    for (int i = 0; i < 11; ++i) s += kZhong;
    return s;
  }();
  const std::unordered_set<std::string> words = {eleven};
  // With a limit of 10 the longest span tried is ten units, so the eleven-unit word is found only
  // when the limit is 11.
  const Units units(11, kZhong);
  EXPECT_EQ(PhraseMatcher(&words, units, false, 10).Phrases(), units);
  EXPECT_EQ(PhraseMatcher(&words, units, false, 11).Phrases(), Units{eleven});
}

}  // namespace
}  // namespace trelvo
