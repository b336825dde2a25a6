// The byte-level BPE tokenizer of the Qwen3-ASR recognizer: prompt text to token ids,
// generated ids back to text as a whole or one token at a time (holding back the bytes of
// an unfinished UTF-8 character). Tokens shaped "<|...|>" are matched as whole units
// before byte-level pre-tokenisation and ranked pair merges.
#ifndef TRELVO_CSRC_QWEN_ASR_TOKENIZER_H_
#define TRELVO_CSRC_QWEN_ASR_TOKENIZER_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "csrc/bbpe.h"

namespace trelvo {

class QwenAsrTokenizer {
 public:
  // Ids above this bound are refused when the tables are read.
  static constexpr int32_t kMaxTokenId = kMaxByteLevelTokenId;

  // Empty tables; InitFromContents fills them.
  QwenAsrTokenizer() = default;

  // Reads `dir`/vocab.json (required), `dir`/merges.txt and `dir`/tokenizer_config.json
  // (both optional) and builds the tables; fatal when the vocabulary is missing, empty,
  // malformed or holds an id above kMaxTokenId.
  explicit QwenAsrTokenizer(const std::string &dir);

  QwenAsrTokenizer(const QwenAsrTokenizer &) = delete;
  QwenAsrTokenizer &operator=(const QwenAsrTokenizer &) = delete;

  // Replaces every table with those of the three file contents. Of tokenizer_config.json
  // only "added_tokens_decoder" is read; malformed merges or config content adds nothing.
  // `source` names the files in messages.
  void InitFromContents(const std::string &vocab_json, const std::string &merges_txt,
                        const std::string &tokenizer_config_json, const std::string &source);

  // UTF-8 text to ids; special tokens are found anywhere in the text.
  std::vector<int64_t> Encode(const std::string &text) const;

  // Ids to text: byte-level pieces become their bytes, "<|im_start|>" and "<|im_end|>"
  // vanish, other special tokens stand as they are; ids without a token are skipped. The
  // bytes are not checked for UTF-8.
  std::string Decode(const std::vector<int64_t> &ids) const;

  // The text that `id` completes. `pending` holds the bytes of an unfinished character
  // between calls of one utterance (empty at its start); null gives an empty text.
  std::string DecodeStreaming(int64_t id, std::string *pending) const;

  // Id of "<|im_end|>", or -1.
  int64_t EosTokenId() const { return eos_token_id_; }

  // Id of exactly this token, or -1.
  int64_t TokenId(const std::string &token) const;

  // Splits text without special tokens into the pieces that are merged separately:
  // words with a leading blank or punctuation, single digits, English contractions,
  // runs of white space and of punctuation.
  static std::vector<std::string> PreTokenize(const std::string &segment);

 private:
  void ReadVocab(const std::string &vocab_json, const std::string &source);
  void ReadMerges(const std::string &merges_txt);
  void ReadAddedTokens(const std::string &tokenizer_config_json, const std::string &source);
  // Sets both directions of the table for one token.
  void SetToken(const std::string &token, int32_t id);

  // The longest special token that starts at text[pos], or null.
  const std::pair<std::string, int32_t> *SpecialAt(const std::string &text, size_t pos) const;
  // Appends the ids of one pre-token (already in byte-level characters).
  void EncodePiece(const std::string &word, std::vector<int64_t> *ids) const;
  std::vector<std::string> ApplyBpe(const std::string &word) const;
  // Byte-level characters back to bytes.
  std::string ByteLevelToBytes(const std::string &s) const;

  int64_t eos_token_id_ = -1;
  int64_t unk_token_id_ = -1;
  std::unordered_map<std::string, int32_t> token_to_id_;
  std::vector<std::string> id_to_token_;  // empty strings for ids no token names
  // Every token shaped "<|...|>", longest first.
  std::vector<std::pair<std::string, int32_t>> special_tokens_;
  // Key: left piece, a tab, right piece; value: the merge rank (0 first).
  std::unordered_map<std::string, int32_t> merge_ranks_;
  // Byte-level word -> its merged pieces; grows with every distinct word encoded.
  mutable std::unordered_map<std::string, std::vector<std::string>> bpe_cache_;
  mutable std::mutex cache_mutex_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_QWEN_ASR_TOKENIZER_H_
