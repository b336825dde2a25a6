// The byte-level BPE tokenizer of the FunASR-nano recognizer: loads a tokenizer folder
// ("tokenizer.json" for the added tokens, "vocab.json", "merges.txt") with its own small
// JSON scanner, encodes prompt text (added tokens first, then pre-tokens merged by ranked
// pairs) and turns generated ids back into text, whole or one token at a time.
#ifndef TRELVO_CSRC_FUNASR_NANO_TOKENIZER_H_
#define TRELVO_CSRC_FUNASR_NANO_TOKENIZER_H_

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace trelvo {

// One entry of the "added_tokens" array: matched as a whole before the BPE step. Only
// single_word changes behaviour; the other flags are kept as read.
struct AddedToken {
  std::string content;
  int32_t id = -1;
  bool single_word = false;
  bool lstrip = false;
  bool rstrip = false;
  bool normalized = false;
  bool special = false;
};

// A node of the byte trie over the added tokens' contents; node 0 is the root.
struct AddedTokenTrieNode {
  std::unordered_map<uint8_t, int32_t> children;
  int32_t token_index = -1;  // index into the added tokens; -1 when none ends here
};

class FunASRNanoTokenizer {
 public:
  // Loads the folder; a missing, empty or malformed file, or a token id above
  // kMaxByteLevelTokenId, ends the process.
  void Init(const std::string &tokenizer_dir);

  // UTF-8 text to ids; pieces the vocabulary lacks are dropped. Fatal before Init.
  std::vector<int64_t> Encode(const std::string &text);

  // Ids to text: stop ids and unknown ids skipped, chat markers removed, the result
  // trimmed of blanks and line breaks. Fatal before Init.
  std::string Decode(const std::vector<int64_t> &ids) const;

  // The text that `id` completes: its bytes are appended to `pending` (owned by the
  // caller, empty at the start of an utterance) and every complete UTF-8 character at
  // its front is returned; an invalid byte becomes U+FFFD. Stop ids and unknown ids give
  // an empty text and leave `pending` as it is; so does a null `pending`.
  std::string GetTokenStringStreaming(int32_t id, std::string *pending) const;

  // The id that Encode gives the added token `content` (of several with that content,
  // the last); -1 when no added token has it.
  int64_t AddedTokenId(const std::string &content) const;

  int64_t eos_token_id() const { return eos_token_id_; }
  int64_t pad_token_id() const { return pad_token_id_; }
  int64_t im_end_token_id() const { return im_end_token_id_; }

 private:
  void BuildByteTables();
  void MergeVocabAndAddedTokens();
  // Fatal for an id above kMaxByteLevelTokenId: the id table would take gigabytes.
  void CheckTokenIds(const std::string &tokenizer_dir) const;
  void BuildIdToToken();
  void BuildAddedTokenTrie();
  void InitSpecialTokenIds();

  // Appends the ids of text that holds no added token.
  void EncodeOrdinary(const std::string &text, std::vector<int64_t> *ids);
  // Merged pieces of one byte-level word, from the cache when seen before.
  std::vector<std::string> ApplyBpe(const std::string &word);
  std::string BytesToByteLevel(const std::string &bytes) const;
  std::string ByteLevelToBytes(const std::string &text) const;
  // Length of the longest added token starting at `pos` whose single-word rule allows
  // it there (0 when none), and its index.
  size_t MatchAddedToken(const std::string &text, size_t pos, int32_t *index) const;

  int64_t eos_token_id_ = -1;
  int64_t pad_token_id_ = -1;
  int64_t im_end_token_id_ = -1;
  std::unordered_set<int32_t> stop_token_ids_;
  std::unordered_map<std::string, int32_t> token_to_id_;
  std::vector<std::string> id_to_token_;  // empty strings where no token names the id
  // Key: left piece, a TAB, right piece; value: rank, 0 = first merge.
  std::unordered_map<std::string, int32_t> merge_ranks_;
  std::unordered_map<std::string, std::vector<std::string>> bpe_cache_;
  std::array<std::string, 256> byte_encoder_;
  std::unordered_map<std::string, uint8_t> byte_decoder_;
  std::vector<AddedToken> added_tokens_;
  std::vector<AddedTokenTrieNode> added_token_trie_;
  std::unordered_set<std::string> added_token_strings_;
};

// The pre-tokens of a text without added tokens: contractions, letter runs (optionally
// after one other character), single digits, white-space runs and punctuation runs.
std::vector<std::string> FunASRNanoPreTokenize(const std::string &text);

// Joins adjacent pieces by rank (key of `merge_ranks`: left piece, a TAB, right piece):
// again and again the pair of the smallest rank, the leftmost of equal ones, until no
// adjacent pair has a rank. O(n log n) in the number of pieces.
std::vector<std::string> FunASRNanoMergePieces(
    std::vector<std::string> pieces, const std::unordered_map<std::string, int32_t> &merge_ranks);

}  // namespace trelvo

#endif  // TRELVO_CSRC_FUNASR_NANO_TOKENIZER_H_
