/*
 * Tests QwenAsrTokenizer on a small vocabulary built in the test: ids 0 to 255 are the byte-level
 * characters, a few merged words follow, and the special tokens come from the config. The fixture
 * builds the vocabulary, merge chains and config as JSON and text and loads them through
 * InitFromContents, so most tests need no files. The cases cover pre-tokenization, encoding of
 * specials, merged words and raw bytes, merge ranks, unknown characters, how ids are read, whole
 * and streaming decoding, loading from a folder, and the fatal exits for bad vocabularies.
 */
#include "csrc/qwen-asr-tokenizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "csrc/bbpe.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Json = nlohmann::json;

// Byte-level spelling of a UTF-8 text.
std::string Spell(const std::string &text) {
  // Maps each byte, not each character, so a two-byte UTF-8 character gives two byte-level
  // characters.
  std::string s;
  for (const char c : text) s += GetByteLevelAlphabet().chars[static_cast<uint8_t>(c)];
  return s;
}

// Merges that join `word` (byte-level) from left to right.
std::string ChainMerges(const std::string &word) {
  std::vector<std::string> chars;
  for (const char c : word) chars.push_back(GetByteLevelAlphabet().chars[static_cast<uint8_t>(c)]);
  // For "abc" this gives "a b\nab c\n", so each merge extends the left part by one character until
  // the whole word is built. The word must not be empty, since chars[0] is read.
  std::string lines, left = chars[0];
  for (size_t i = 1; i < chars.size(); ++i) {
    lines += left + " " + chars[i] + "\n";
    left += chars[i];
  }
  return lines;
}

// Ids 0..255 are the bytes; then the words; the specials come from the config.
class QwenAsrTokenizerTest : public ::testing::Test {
 protected:
  // kHello, kSpaceWorld and kUser match the ids given in Vocab(). The special ids match the keys
  // of Config(), except kLong, whose key "x" is not a number, so its id comes from the "id" field.
  static constexpr int32_t kHello = 256, kSpaceWorld = 257, kUser = 258;
  static constexpr int32_t kImStart = 300, kImEnd = 301, kAudioPad = 302, kLong = 303;

  static Json Vocab() {
    Json vocab = Json::object();
    // Maps byte b's byte-level character to id b, which lets a byte value stand for its own id in
    // the expectations below.
    for (int b = 0; b < 256; ++b) vocab[GetByteLevelAlphabet().chars[b]] = b;
    vocab[Spell("Hello")] = kHello;
    vocab[Spell(" world")] = kSpaceWorld;
    vocab[Spell("user")] = kUser;
    return vocab;
  }

  static Json Config() {
    // Only "300" carries "special": true; the tokenizer ignores that flag and treats a token as
    // special by its "<|...|>" form.
    return {{"added_tokens_decoder",
             {{"300", {{"content", "<|im_start|>"}, {"special", true}}},
              {"301", {{"content", "<|im_end|>"}}},
              {"302", {{"content", "<|audio_pad|>"}}},
              {"x", {{"content", "<|audio_pad|><|x|>"}, {"id", kLong}}}}}};
  }

  static std::string Merges() {
    return "#version: 0.2\n" + ChainMerges("Hello") + ChainMerges(" world") + ChainMerges("user");
  }

  void Init(const Json &vocab = Vocab(), const std::string &merges = Merges(),
            const Json &config = Config()) {
    tok_.InitFromContents(vocab.dump(), merges, config.dump(), "test-dir");
  }

  // Since byte b has id b, this returns the ids of a raw byte string, such as {'a', ' ', '\n',
  // 0xFF}.
  std::vector<int64_t> Ids(const std::string &bytes) const {
    std::vector<int64_t> ids;
    for (const char c : bytes) ids.push_back(static_cast<uint8_t>(c));
    return ids;
  }

  QwenAsrTokenizer tok_;
};

// PreTokenize is static and needs no Init. A blank or tab before a letter joins the word, digits
// stand alone, and a run of blanks is one piece.
TEST_F(QwenAsrTokenizerTest, PreTokenizesAsTheClassesSay) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"Hello world", {"Hello", " world"}},
      {"I'm", {"I", "'m"}},
      {"DON'T", {"DON", "'T"}},
      {"we'll've", {"we", "'ll", "'ve"}},
      {"abc123", {"abc", "1", "2", "3"}},
      {"a  b", {"a", "  ", "b"}},
      {"\n\n  a", {"\n\n", "  ", "a"}},
      {"x!!\n\ny", {"x", "!!\n\n", "y"}},
      {" !?", {" !?"}},
      {"\thello (abc", {"\thello", " (", "abc"}},
      {"\xC3\x97"
       "5",
       {"\xC3\x97", "5"}},                         // U+00D7 is no letter
      {"caf\xC3\xA9 ok", {"caf\xC3\xA9", " ok"}},  // U+00E9 is one
      {"a\xFF"
       "b",
       {"a", "\xFF", "b"}},  // a byte that does not decode
      {"x \xE4\xB8\xAD\xE6\x96\x87", {"x", " \xE4\xB8\xAD\xE6\x96\x87"}},
      {"'", {"'"}},
  };
  for (const auto &[text, pieces] : cases) {
    EXPECT_THAT(QwenAsrTokenizer::PreTokenize(text), ElementsAreArray(pieces)) << text;
  }
}

TEST_F(QwenAsrTokenizerTest, EncodesSpecialsWordsAndBytes) {
  Init();
  // Empty text gives no ids.
  EXPECT_THAT(tok_.Encode(""), ElementsAre());
  EXPECT_THAT(tok_.Encode("<|im_start|>user"), ElementsAre(kImStart, kUser));
  EXPECT_THAT(tok_.Encode("Hello world<|im_end|>"), ElementsAre(kHello, kSpaceWorld, kImEnd));
  // Specials are found inside words; the longer of two at one position wins.
  EXPECT_THAT(tok_.Encode("ab<|im_end|>cd"), ElementsAre('a', 'b', kImEnd, 'c', 'd'));
  // Both specials match at position 0; "<|audio_pad|><|x|>" is longer, so it wins and gives kLong,
  // and the last "<|audio_pad|>" gives kAudioPad.
  EXPECT_THAT(tok_.Encode("<|audio_pad|><|x|><|audio_pad|>"), ElementsAre(kLong, kAudioPad));
  // A word the merges do not build goes byte by byte (space is U+0120, id 32).
  EXPECT_THAT(tok_.Encode("Help"), ElementsAre('H', 'e', 'l', 'p'));
  EXPECT_THAT(tok_.Encode(" é"), ElementsAre(32, 0xC3, 0xA9));
  // " Hello" is a blank and "Hello"; the second "Hello" comes from the cache.
  EXPECT_THAT(tok_.Encode("Hello Hello"), ElementsAre(kHello, 32, kHello));
  // The end-of-sequence id is the id of "<|im_end|>".
  EXPECT_EQ(tok_.EosTokenId(), kImEnd);
  EXPECT_EQ(tok_.TokenId("<|audio_pad|>"), kAudioPad);
  EXPECT_EQ(tok_.TokenId("<asr_text>"), -1);
}

TEST_F(QwenAsrTokenizerTest, MergesByRankAndAllOccurrencesAtOnce) {
  Json vocab = Vocab();
  vocab[Spell("aa")] = 260;
  vocab[Spell("ab")] = 261;
  // "a b" ranks before "a a": in "aab" the pair a-b merges first, then nothing more.
  Init(vocab, "a b\na a\n");
  // "a b" has the lower rank: a,a,b becomes a,ab, and since no merge joins a with ab, encoding
  // stops there.
  EXPECT_THAT(tok_.Encode("aab"), ElementsAre('a', 261));
  // One pass merges every non-overlapping a-a pair at once: a,a,a,a becomes aa,aa, and no rank
  // joins aa with aa.
  EXPECT_THAT(tok_.Encode("aaaa"), ElementsAre(260, 260));
  // Comment lines, lines of one field and a carriage return use no rank.
  Init(vocab, "# a b\nab\n\na a\r\na b\n");
  // "aab" becomes aa,b, which no rank joins, giving 260 and 'b'.
  EXPECT_THAT(tok_.Encode("aab"), ElementsAre(260, 'b'));
}

TEST_F(QwenAsrTokenizerTest, UnknownCharactersBecomeUnkOrVanish) {
  Json vocab = Vocab();
  vocab.erase(GetByteLevelAlphabet().chars['z']);
  Init(vocab);
  ::testing::internal::CaptureStderr();
  // Without "z" and without an unknown token, the byte is dropped and the rest is kept.
  EXPECT_THAT(tok_.Encode("azb"), ElementsAre('a', 'b'));
  EXPECT_THAT(tok_.Encode("zz"), ElementsAre());
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string warning = "encountered OOV piece without <unk>";
  EXPECT_THAT(err, HasSubstr(warning));
  // The warning comes from a static flag, so it prints at most once per process, even across both
  // calls.
  EXPECT_EQ(err.find(warning), err.rfind(warning)) << "printed once";

  vocab["<unk>"] = 299;
  Init(vocab);
  // With "<unk>" present, the missing byte maps to 299 instead of vanishing.
  EXPECT_THAT(tok_.Encode("azb"), ElementsAre('a', 299, 'b'));
}

TEST_F(QwenAsrTokenizerTest, ReadsIdsByTheirRules) {
  Json vocab = Vocab();
  vocab["skip-string"] = "7";
  vocab["skip-float"] = 7.5;
  vocab["skip-negative"] = -3;
  // Strings, floats, negative numbers and values of 2^31 or more are skipped without error. The
  // fatal limit applies only to integers below 2^31.
  vocab["skip-huge"] = 4294967296LL;
  // Two keys with one id: the later key in byte order owns the id.
  vocab["zz-late"] = 280;
  // nlohmann::json keeps object keys sorted, so "zz-late" is read last and owns id 280 in the
  // id-to-token table, while both keys still map to 280.
  vocab["aa-early"] = 280;
  Json config = Config();
  config["added_tokens_decoder"]["290"] = {{"content", "<|from-key|>"}};
  // Leading zeros are read as decimal, so the key gives 292.
  config["added_tokens_decoder"]["00000000292"] = {{"content", "<|leading-zeros|>"}};
  // "29x" is not all digits and has no "id" field, so it is skipped. "99999999999" exceeds 2^31 -
  // 1 and is skipped the same way, not treated as fatal.
  config["added_tokens_decoder"]["29x"] = {{"content", "<|skipped|>"}};
  config["added_tokens_decoder"]["99999999999"] = {{"content", "<|too-large|>"}};
  // The added token writes after the vocabulary, so "Hello" now encodes as 291 while id 256 still
  // decodes to it.
  config["added_tokens_decoder"]["291"] = {{"content", Spell("Hello")}};  // replaces its id
  Init(vocab, Merges(), config);
  EXPECT_EQ(tok_.TokenId("skip-string"), -1);
  EXPECT_EQ(tok_.TokenId("skip-float"), -1);
  EXPECT_EQ(tok_.TokenId("skip-negative"), -1);
  EXPECT_EQ(tok_.TokenId("skip-huge"), -1);
  EXPECT_EQ(tok_.Decode({280}), "zz-late");
  EXPECT_EQ(tok_.TokenId("<|from-key|>"), 290);
  EXPECT_EQ(tok_.TokenId("<|leading-zeros|>"), 292);
  EXPECT_EQ(tok_.TokenId("<|skipped|>"), -1);
  EXPECT_EQ(tok_.TokenId("<|too-large|>"), -1);
  EXPECT_THAT(tok_.Encode("Hello"), ElementsAre(291));

  // A vocabulary without "<|im_end|>" has no end-of-sequence id; a malformed config adds
  // nothing.
  Init(vocab, "", Json("not an object"));
  EXPECT_EQ(tok_.EosTokenId(), -1);
  EXPECT_THAT(tok_.Encode("Hello"), ElementsAre('H', 'e', 'l', 'l', 'o'));
  // A config that fails to parse adds nothing and does not stop the process.
  tok_.InitFromContents(vocab.dump(), "", "{broken", "src");
  EXPECT_EQ(tok_.TokenId("<|im_start|>"), -1);
}

TEST_F(QwenAsrTokenizerTest, DecodesWholeAnswers) {
  Init();
  // The chat delimiters are dropped from decoded text.
  EXPECT_EQ(tok_.Decode({kImStart, 'H', 'i', kImEnd}), "Hi");
  // Other specials are kept verbatim, and the buffered text before them is flushed in order.
  EXPECT_EQ(tok_.Decode({kHello, kAudioPad, kSpaceWorld}), "Hello<|audio_pad|> world");
  // -1 and 100000 are out of range, and 299 is an empty slot, so only the two bytes remain.
  EXPECT_EQ(tok_.Decode({-1, 0xC3, 100000, 0xA9, 299}), "\xC3\xA9");
  // Decode keeps bytes that are not valid UTF-8, such as 0xFF, unchanged.
  EXPECT_EQ(tok_.Decode(Ids("a \n\xFF")), "a \n\xFF");
}

TEST_F(QwenAsrTokenizerTest, StreamsCompleteCharactersOnly) {
  Init();
  std::string pending;
  // 0xC3 leads a two-byte character, so it waits in `pending` until 0xA9 completes it.
  EXPECT_EQ(tok_.DecodeStreaming(0xC3, &pending), "");
  EXPECT_EQ(tok_.DecodeStreaming(0xA9, &pending), "\xC3\xA9");
  EXPECT_EQ(pending, "");
  // A lead byte that the next character proves invalid comes out as U+FFFD.
  EXPECT_EQ(tok_.DecodeStreaming(0xC3, &pending), "");
  EXPECT_EQ(pending, "\xC3");
  EXPECT_EQ(tok_.DecodeStreaming('a', &pending),
            "\xEF\xBF\xBD"
            "a");
  // 0xA9 cannot start a character, so it becomes U+FFFD at once instead of waiting.
  EXPECT_EQ(tok_.DecodeStreaming(0xA9, &pending), "\xEF\xBF\xBD");
  // A chat delimiter drops pending bytes silently; other specials say so once.
  tok_.DecodeStreaming(0xE4, &pending);
  EXPECT_EQ(tok_.DecodeStreaming(kImEnd, &pending), "");
  EXPECT_EQ(pending, "");
  ::testing::internal::CaptureStderr();
  tok_.DecodeStreaming(0xE4, &pending);
  // The special's own text still comes out after the pending bytes are dropped.
  EXPECT_EQ(tok_.DecodeStreaming(kAudioPad, &pending), "<|audio_pad|>");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("dropping incomplete pending UTF-8 bytes before special token"));
  EXPECT_EQ(pending, "");
  EXPECT_EQ(tok_.DecodeStreaming(-1, &pending), "");
  EXPECT_EQ(tok_.DecodeStreaming(100000, &pending), "");
  // A null buffer gives an empty result even for a valid id.
  EXPECT_EQ(tok_.DecodeStreaming(kHello, nullptr), "");
}

TEST_F(QwenAsrTokenizerTest, ReadsAFolder) {
  testing::TempDir dir;
  testing::WriteTextFile(dir.File("vocab.json"), Vocab().dump());
  testing::WriteTextFile(dir.File("merges.txt"), Merges());
  // This constructor reads the three files under the folder.
  const QwenAsrTokenizer tok(dir.path());  // no tokenizer_config.json: no specials
  EXPECT_THAT(tok.Encode("Hello world"), ElementsAre(kHello, kSpaceWorld));
  EXPECT_EQ(tok.TokenId("<|im_end|>"), -1);
}

using QwenAsrTokenizerDeathTest = QwenAsrTokenizerTest;

TEST_F(QwenAsrTokenizerDeathTest, RefusesBadVocabularies) {
  // The largest 31-bit id is read as a valid id, so it reaches the fatal limit check instead of
  // being skipped.
  const std::string huge = R"({"a": 0, "b": 2147483647})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Failed to read vocab.json from: test-dir\n"},
      {"{\"a\": 1", "Failed to parse vocab.json from: test-dir\n"},
      {"[1, 2]", "Failed to parse vocab.json from: test-dir\n"},
      {R"({"a": "1", "b": -1})", "Failed to parse vocab.json from: test-dir\n"},
      {huge,
       "Token id 2147483647 of 'b' in vocab.json from test-dir exceeds the largest "
       "supported id 16777215\n"},
  };
  for (const auto &[vocab, message] : cases) {
    // The process exits with code 255 after the message, so each case runs in its own death-test
    // child.
    EXPECT_EXIT(tok_.InitFromContents(vocab, "", "", "test-dir"), ::testing::ExitedWithCode(255),
                HasSubstr(message))
        << vocab;
  }
  const Json config = {{"added_tokens_decoder", {{"2000000000", {{"content", "<|big|>"}}}}}};
  EXPECT_EXIT(tok_.InitFromContents(Vocab().dump(), "", config.dump(), "test-dir"),
              ::testing::ExitedWithCode(255),
              HasSubstr("Token id 2000000000 of '<|big|>' in tokenizer_config.json from test-dir "
                        "exceeds the largest supported id 16777215\n"));
}

}  // namespace
}  // namespace trelvo
