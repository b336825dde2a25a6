// A trie over byte strings with an int32 value per key. The BPE encoder keeps its
// vocabulary in one and asks, at every byte position of a text, which vocabulary tokens
// begin there (common-prefix search).
#ifndef TOKMILL_CSRC_BYTE_TRIE_H_
#define TOKMILL_CSRC_BYTE_TRIE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tokmill {

class ByteTrie {
 public:
  struct Hit {
    int32_t value;   // value of the key that matched
    int32_t length;  // its length in bytes
  };

  ByteTrie();

  // Adds `key` with `value` (>= 0). A key added twice keeps its first value. An empty
  // key is ignored (it could never match).
  void Insert(const std::string &key, int32_t value);

  // Every key that equals text[0, n) for some n <= `length`, shortest first, into `hits`
  // (cleared first). The walk also stops at a byte 0: keys holding one never match.
  void CommonPrefixSearch(const char *text, size_t length, std::vector<Hit> *hits) const;

  // Number of keys.
  int32_t Size() const { return num_keys_; }

 private:
  static uint64_t EdgeKey(int32_t node, unsigned char byte) {
    return (static_cast<uint64_t>(node) << 8) | byte;
  }

  // (node, byte) -> child node; node 0 is the root.
  std::unordered_map<uint64_t, int32_t> edges_;
  // Value of the key that ends at each node; -1 where none ends.
  std::vector<int32_t> values_;
  int32_t num_keys_ = 0;
};

}  // namespace tokmill

#endif  // TOKMILL_CSRC_BYTE_TRIE_H_
