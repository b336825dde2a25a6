/*
 * Stores the trie as a hash map from (node, byte) to child node, plus a vector of values indexed
 * by node. Insert walks or creates edges, and CommonPrefixSearch follows edges along the text,
 * reporting each node that holds a value.
 */
#include "tokmill/csrc/byte-trie.h"

namespace tokmill {

namespace {
constexpr int32_t kNoValue = -1;
}  // namespace

ByteTrie::ByteTrie() : values_(1, kNoValue) {}

void ByteTrie::Insert(const std::string &key, int32_t value) {
  if (key.empty()) return;
  int32_t node = 0;
  for (const char c : key) {
    // A new child gets the next index in values_, and the push_back below creates that slot; an
    // existing edge leaves values_ unchanged.
    const auto inserted = edges_.emplace(EdgeKey(node, static_cast<unsigned char>(c)),
                                         static_cast<int32_t>(values_.size()));
    if (inserted.second) values_.push_back(kNoValue);
    node = inserted.first->second;
  }
  if (values_[node] == kNoValue) {
    values_[node] = value;
    ++num_keys_;
  }
}

void ByteTrie::CommonPrefixSearch(const char *text, size_t length, std::vector<Hit> *hits) const {
  hits->clear();
  int32_t node = 0;
  for (size_t i = 0; i < length && text[i] != '\0'; ++i) {
    const auto it = edges_.find(EdgeKey(node, static_cast<unsigned char>(text[i])));
    if (it == edges_.end()) return;
    node = it->second;
    if (values_[node] != kNoValue) hits->push_back({values_[node], static_cast<int32_t>(i + 1)});
  }
}

}  // namespace tokmill
