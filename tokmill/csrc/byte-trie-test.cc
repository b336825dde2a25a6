/*
 * Checks ByteTrie insertion and common-prefix search on fixed texts, covering repeated and empty
 * keys, a multi-byte key, an embedded byte 0 and a length limit shorter than the text.
 */
#include "tokmill/csrc/byte-trie.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace tokmill {
namespace {

using Hits = std::vector<std::pair<int32_t, int32_t>>;  // (value, length)

Hits Search(const ByteTrie &trie, const std::string &text) {
  std::vector<ByteTrie::Hit> hits;
  trie.CommonPrefixSearch(text.data(), text.size(), &hits);
  Hits out;
  for (const auto &h : hits) out.emplace_back(h.value, h.length);
  return out;
}

TEST(ByteTrieTest, CommonPrefixSearchListsEveryKeyShortestFirst) {
  ByteTrie trie;
  trie.Insert("abc", 0);
  trie.Insert("a", 1);
  trie.Insert("ab", 2);
  trie.Insert("b", 3);
  trie.Insert("\xe2\x96\x81", 4);
  trie.Insert("a", 5);  // a repeated key keeps its first value
  trie.Insert("", 6);   // never matches
  EXPECT_EQ(trie.Size(), 5);

  const struct {
    std::string text;
    Hits hits;
  } cases[] = {
      {"abcd", {{1, 1}, {2, 2}, {0, 3}}},
      {"ab", {{1, 1}, {2, 2}}},  // the walk ends with the text
      {"ax", {{1, 1}}},
      {"xa", {}},
      {"", {}},
      {"\xe2\x96\x81x", {{4, 3}}},
      {std::string("a\0bc", 4), {{1, 1}}},  // a byte 0 ends the walk
  };
  // Each case compares (value, length) pairs in order, so the shortest-first order of hits is
  // checked too.
  for (const auto &c : cases) EXPECT_EQ(Search(trie, c.text), c.hits) << c.text;
}

TEST(ByteTrieTest, SearchStopsAtTheGivenLength) {
  ByteTrie trie;
  trie.Insert("ab", 7);
  std::vector<ByteTrie::Hit> hits;
  // With length 1 only "a" is walked, and no key ends there, so "ab" is not reported although the
  // text holds it.
  trie.CommonPrefixSearch("abc", 1, &hits);
  EXPECT_TRUE(hits.empty());
}

}  // namespace
}  // namespace tokmill
