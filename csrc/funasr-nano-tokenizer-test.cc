#include "csrc/funasr-nano-tokenizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/funasr-nano-test-models/";

// Byte-level spellings: a blank is U+0120, bytes C3 and A9 (of "é") stand for themselves,
// byte 80 is U+0122.
constexpr char kSpace[] = "\xC4\xA0";
constexpr char kByteC3[] = "\xC3\x83";
constexpr char kByteA9[] = "\xC2\xA9";
constexpr char kByte80[] = "\xC4\xA2";

std::string AddedTokensJson(const std::string &elements) {
  return R"({"version": "1.0", "truncation": null, "added_tokens": [)" + elements +
         R"(], "model": {"type": "BPE", "vocab": {"x": 1.5}}})";
}

class FunASRNanoTokenizerTest : public ::testing::Test {
 protected:
  // A folder with the three files (a null text leaves the file out).
  std::string Folder(const char *vocab, const char *merges, const std::string &tokenizer) {
    const std::string path = dir_.File("tok" + std::to_string(++n_));
    std::filesystem::create_directory(path);
    if (vocab) testing::WriteTextFile(path + "/vocab.json", vocab);
    if (merges) testing::WriteTextFile(path + "/merges.txt", merges);
    if (!tokenizer.empty()) testing::WriteTextFile(path + "/tokenizer.json", tokenizer);
    return path;
  }

  // A small vocabulary: letters, a blank, "Hello" with its blank, "aa", the bytes of "é"
  // and the chat markers as added tokens.
  FunASRNanoTokenizer Small(const std::string &added = "") {
    const std::string vocab = std::string(R"({"a": 0, "b": 1, "aa": 2, "H": 3, "e": 4, "l": 5,
        "o": 6, "u": 7, "s": 8, "r": 9, ")") +
                              kSpace + R"(": 10, ")" + kSpace + R"(Hello": 11, ")" + kByteC3 +
                              R"(": 12, ")" + kByteA9 + R"(": 13, ")" + kByte80 + R"(A": 14,
        "x": 15, "c": 16, "_": 17, "A": 18})";
    const std::string tokens =
        R"({"id": 20, "content": "<|im_start|>", "special": true},
           {"id": 21, "content": "<|im_end|>", "special": true},
           {"id": 22, "content": "<|endoftext|>", "lstrip": false})" +
        added;
    FunASRNanoTokenizer t;
    t.Init(Folder(vocab.c_str(),
                  "#version: 0.2\na a\n\u0120 H\n\u0120H e\n\u0120He l\n\u0120Hel l\n"
                  "\u0120Hell o\n",
                  AddedTokensJson(tokens)));
    return t;
  }

  testing::TempDir dir_;
  int n_ = 0;
};

TEST(FunASRNanoPreTokenize, SplitsAsTheTableSays) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"Hello world", {"Hello", " world"}},
      {"I'm", {"I", "'m"}},
      {"we'LL go", {"we", "'LL", " go"}},
      {"abc123", {"abc", "1", "2", "3"}},
      {"a  b", {"a", "  ", "b"}},
      {"x!!\n\ny", {"x", "!!\n\n", "y"}},
      // U+00D7 counts as a letter; Arabic-Indic digits are "other".
      {"a\u00d7b", {"a\u00d7b"}},
      {"\u0661\u0662", {"\u0661\u0662"}},
      {"\xff"
       "ab",
       {"\xff", "ab"}},
      {" ,x", {" ,", "x"}},
      {"\u8bed\u97f3\uff1a", {"\u8bed\u97f3", "\uff1a"}},
  };
  for (const auto &[text, want] : cases) EXPECT_EQ(FunASRNanoPreTokenize(text), want) << text;
}

using Ranks = std::unordered_map<std::string, int32_t>;

// The merge loop that scans every pair for each join: what FunASRNanoMergePieces must
// give, in far more time on long words.
std::vector<std::string> MergeByScanning(std::vector<std::string> pieces, const Ranks &ranks) {
  while (pieces.size() >= 2) {
    int32_t best_rank = std::numeric_limits<int32_t>::max();
    size_t best = pieces.size();
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
      const auto it = ranks.find(pieces[i] + "\t" + pieces[i + 1]);
      if (it != ranks.end() && it->second < best_rank) {
        best_rank = it->second;
        best = i;
      }
    }
    if (best == pieces.size()) break;
    pieces[best] += pieces[best + 1];
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }
  return pieces;
}

TEST(FunASRNanoMergePieces, JoinsTheLeftmostBestPairFirst) {
  const Ranks ranks = {{"a\ta", 0}, {"b\tc", 1}, {"aa\tbc", 2}, {"a\tb", 3}};
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"a", "a", "a"}, {"aa", "a"}},
      {{"a", "a", "b", "c", "a", "b"}, {"aabc", "ab"}},
      {{"c", "b"}, {"c", "b"}},
      {{"a"}, {"a"}},
      {{}, {}},
  };
  for (const auto &[pieces, want] : cases) EXPECT_EQ(FunASRNanoMergePieces(pieces, ranks), want);
}

// Random merge tables over a small alphabet (pairs of pieces that merging can make) and
// random words: the same pieces as the scanning loop, always.
TEST(FunASRNanoMergePieces, AgreesWithTheScanningLoop) {
  std::mt19937 rng(7);
  const std::vector<std::string> alphabet = {"a", "b", "c", "\xC4\xA0"};
  for (int table = 0; table < 60; ++table) {
    std::vector<std::string> known = alphabet;
    Ranks ranks;
    const int num_merges = 1 + static_cast<int>(rng() % 40);
    for (int rank = 0; rank < num_merges; ++rank) {
      const std::string &left = known[rng() % known.size()];
      const std::string &right = known[rng() % known.size()];
      ranks[left + "\t" + right] = rank;
      known.push_back(left + right);
    }
    for (int word = 0; word < 200; ++word) {
      std::vector<std::string> pieces(rng() % 48);
      for (std::string &p : pieces) p = alphabet[rng() % alphabet.size()];
      ASSERT_EQ(FunASRNanoMergePieces(pieces, ranks), MergeByScanning(pieces, ranks))
          << "table " << table << ", word " << word;
    }
  }
}

TEST_F(FunASRNanoTokenizerTest, EncodesAddedTokensThenMergedPieces) {
  FunASRNanoTokenizer t = Small(R"(, {"id": 23, "content": "<|im_start|>us", "special": true},
      {"id": 24, "content": "abc", "single_word": true})");
  // The longer of two added tokens wins; the rest is merged by rank: "aa" first.
  EXPECT_THAT(t.Encode("<|im_start|>user"), ElementsAre(23, 4, 9));
  EXPECT_THAT(t.Encode("<|im_start|>aaaa"), ElementsAre(20, 2, 2));
  EXPECT_THAT(t.Encode("aaa"), ElementsAre(2, 0));
  // " Hello" merges into one piece; a piece the vocabulary lacks ("\u0120He") is dropped
  // and so is every byte it would have held.
  EXPECT_THAT(t.Encode(" Hello"), ElementsAre(11));
  EXPECT_THAT(t.Encode(" He"), IsEmpty());
  // Single-word added tokens match only where no word character touches them.
  EXPECT_THAT(t.Encode("xabcx"), ElementsAre(15, 0, 1, 16, 15));
  EXPECT_THAT(t.Encode("abc_"), ElementsAre(0, 1, 16, 17));
  EXPECT_THAT(t.Encode("x abc x"), ElementsAre(15, 10, 24, 10, 15));
  EXPECT_THAT(t.Encode(""), IsEmpty());
}

TEST_F(FunASRNanoTokenizerTest, DecodesWithoutStopIdsAndMarkers) {
  FunASRNanoTokenizer t = Small(R"(, {"id": 25, "content": "<|other|>"})");
  EXPECT_EQ(t.Decode({20, 11, 21}), "Hello");
  EXPECT_EQ(t.Decode({-1, 11, 4294967296LL, 999, 25}), "Hello<|other|>");
  EXPECT_EQ(t.Decode({10, 10}), "");
  EXPECT_EQ(t.Decode({}), "");
  EXPECT_EQ(t.eos_token_id(), 22);
  EXPECT_EQ(t.im_end_token_id(), 21);
  EXPECT_EQ(t.pad_token_id(), 22);
}

TEST_F(FunASRNanoTokenizerTest, StreamsCompleteCharactersOnly) {
  FunASRNanoTokenizer t = Small();
  std::string pending;
  EXPECT_EQ(t.GetTokenStringStreaming(12, &pending), "");
  EXPECT_EQ(pending, "\xC3");
  // A stop id neither produces text nor drops what is pending.
  EXPECT_EQ(t.GetTokenStringStreaming(21, &pending), "");
  EXPECT_EQ(t.GetTokenStringStreaming(13, &pending), "\u00e9");
  EXPECT_THAT(pending, IsEmpty());
  EXPECT_EQ(t.GetTokenStringStreaming(14, &pending),
            "\uFFFD"
            "A");
  EXPECT_EQ(t.GetTokenStringStreaming(11, &pending), " Hello");
  EXPECT_EQ(t.GetTokenStringStreaming(-3, &pending), "");
  EXPECT_EQ(t.GetTokenStringStreaming(19, &pending), "");  // no token names 19
  EXPECT_EQ(t.GetTokenStringStreaming(11, nullptr), "");
}

TEST_F(FunASRNanoTokenizerTest, ReadsEscapesMergesAndSpecialIdDefaults) {
  FunASRNanoTokenizer t;
  t.Init(Folder(R"({"x\u0120y": 0, "tab\tquote\"slash\/": 1, "#xa": 2, "a": 3})",
                "#version: 0.2\n\n# x\nlonely\n#x a\n",
                R"({"added_tokens": [{"id": 4, "content": "\u00E9\ud83d\ude00",
                   "x": [1, {"y": null}, true]}]})"));
  // Escapes in keys and contents: U+0120 (a byte-level blank), a tab, a quote, a slash,
  // and a surrogate pair that makes one four-byte character.
  EXPECT_EQ(t.Decode({0}), "x y");
  EXPECT_EQ(t.Decode({1}), "tab\tquote\"slash/");
  EXPECT_THAT(t.Encode("\xC3\xA9\xF0\x9F\x98\x80"), ElementsAre(4));
  // Lines starting with "#" other than "#version" are merges.
  EXPECT_THAT(t.Encode("#xa"), ElementsAre(2));
  // Without "<|endoftext|>" and "<|im_end|>" the end ids fall back to 151645.
  EXPECT_EQ(t.im_end_token_id(), 151645);
  EXPECT_EQ(t.eos_token_id(), 151645);
  EXPECT_EQ(t.pad_token_id(), 151645);
}

TEST_F(FunASRNanoTokenizerTest, AddedTokensWinIdsAndSlots) {
  const std::string folder =
      Folder(R"({"<|tag|>": 3, "x": 1, "y": 1, "z": 2})", "\n",
             AddedTokensJson(R"({"id": 2, "content": "<|tag|>"}, {"id": -1, "content": "n"},
                                {"id": 7, "content": ""})"));
  FunASRNanoTokenizer t;
  ::testing::internal::CaptureStderr();
  t.Init(folder);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("AddedTokens overwrote 1 vocab entries with different ids. This is "
                             "expected for some tokenizers; keeping added-token ids."));
  EXPECT_THAT(err, HasSubstr("Detected 2 duplicated id->token collisions while building "
                             "id2token. Kept added_tokens' string when possible."));
  // Id 2 keeps the added token rather than "z"; the old id 3 names nothing now, and the
  // elements with a negative id or empty content were not taken.
  EXPECT_EQ(t.Decode({2}), "<|tag|>");
  EXPECT_EQ(t.Decode({3, 7}), "");
  EXPECT_THAT(t.Encode("n"), IsEmpty());
  // Only whole added tokens that were taken have an added-token id.
  for (const auto &[content, id] : std::vector<std::pair<std::string, int64_t>>{
           {"<|tag|>", 2}, {"<|tag", -1}, {"x", -1}, {"n", -1}, {"", -1}}) {
    EXPECT_EQ(t.AddedTokenId(content), id) << content;
  }
}

// The generated folder: the prompt's Chinese characters are single tokens.
TEST_F(FunASRNanoTokenizerTest, GeneratedFolderEncodesThePrompt) {
  FunASRNanoTokenizer t;
  t.Init(kModels + "tokenizer");
  const std::vector<int64_t> ids = t.Encode("<|im_start|>user\n\u8bed\u97f3\u8f6c\u5199\uff1a");
  ASSERT_EQ(ids.size(), 1u + 4 + 1 + 4 + 1);
  EXPECT_EQ(t.Decode(ids), "user\n\u8bed\u97f3\u8f6c\u5199\uff1a");
  EXPECT_EQ(t.Decode(t.Encode("You are a helpful assistant.")), "You are a helpful assistant.");
}

TEST_F(FunASRNanoTokenizerTest, EmptyVocabularyLoadsButCannotEncode) {
  FunASRNanoTokenizer t;
  t.Init(Folder("{}", "#version: 0.2\n", R"({"model": {}})"));
  EXPECT_EXIT(t.Encode("a"), ::testing::ExitedWithCode(255), "Tokenizer not initialized");
  EXPECT_EXIT(t.Decode({1}), ::testing::ExitedWithCode(255), "Tokenizer not initialized");
}

TEST_F(FunASRNanoTokenizerTest, RefusesMissingEmptyAndMalformedFiles) {
  const std::string ok_vocab = R"({"a": 0})";
  const std::string ok_added = AddedTokensJson(R"({"id": 1, "content": "<|im_end|>"})");
  struct Case {
    const char *vocab, *merges;
    std::string tokenizer, message;
  };
  const std::vector<Case> cases = {
      {ok_vocab.c_str(), "a a\n", "", "Cannot find tokenizer.json in: "},
      {nullptr, "a a\n", ok_added, "Cannot find vocab.json in: "},
      {ok_vocab.c_str(), nullptr, ok_added, "Cannot find merges.txt in: "},
      {ok_vocab.c_str(), "", ok_added, "Failed to read tokenizer files from: "},
      {R"({"a": -1})", "a a\n", ok_added, "Failed to parse vocab.json: "},
      {R"({"a": 1.5})", "a a\n", ok_added, "Failed to parse vocab.json: "},
      {R"({"a": 2147483648})", "a a\n", ok_added, "Failed to parse vocab.json: "},
      {R"({"a": 1, })", "a a\n", ok_added, "Failed to parse vocab.json: "},
      {R"({"a\q": 1})", "a a\n", ok_added, "Failed to parse vocab.json: "},
      {R"({"a": 99999999999999999999})", "a a\n", ok_added, "Failed to parse vocab.json: "},
      {R"({"a": 16777216})", "a a\n", ok_added,
       "Token id 16777216 of 'a' exceeds the largest supported id 16777215: "},
      {ok_vocab.c_str(), "a a\n", AddedTokensJson(R"({"id": 16777216, "content": "<|x|>"})"),
       "Token id 16777216 of '<\\|x\\|>' exceeds the largest supported id 16777215: "},
      {ok_vocab.c_str(), "a a\n", AddedTokensJson(R"({"id": 4294967295, "content": "<|x|>"})"),
       "Failed to parse added_tokens from tokenizer.json: "},
      {ok_vocab.c_str(), "a a\n", R"({"added_tokens": [{"id": "1"}]})",
       "Failed to parse added_tokens from tokenizer.json: "},
      {ok_vocab.c_str(), "a a\n", R"({"added_tokens": [{"special": 1}]})",
       "Failed to parse added_tokens from tokenizer.json: "},
      {ok_vocab.c_str(), "a a\n", R"({"added_tokens": {}})",
       "Failed to parse added_tokens from tokenizer.json: "},
      {ok_vocab.c_str(), "a a\n", R"({"added_tokens": [{"content": "\u12"}]})",
       "Failed to parse added_tokens from tokenizer.json: "},
      {ok_vocab.c_str(), "a a\n", R"({"added_tokens": [{"x": [[[[)" + std::string(600, '[') + "]",
       "Failed to parse added_tokens from tokenizer.json: "},
  };
  for (const Case &c : cases) {
    const std::string folder = Folder(c.vocab, c.merges, c.tokenizer);
    // A death test runs in a fresh process with its own temporary folder: match the
    // folder's own name only.
    const std::string name = folder.substr(dir_.path().size());
    EXPECT_EXIT(FunASRNanoTokenizer().Init(folder), ::testing::ExitedWithCode(255),
                c.message + ".*" + name)
        << c.message;
  }
}

}  // namespace
}  // namespace trelvo
