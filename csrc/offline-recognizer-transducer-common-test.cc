/*
 * Tests the shared transducer helpers through their outputs. BatchFeatures is checked by comparing
 * the padded tensor, row by row, with each stream's own frames. Convert is checked by tracing
 * token ids, timestamps and scores through small hand-written symbol tables, and MergeHotwords by
 * a table of score cases. TransducerHotwords is tested through a fixture that writes a hotword
 * file into a temporary directory before the object is built. Log lines and fatal exits are
 * checked by capturing stderr or by running the call in a death test.
 */
#include "csrc/offline-recognizer-transducer-common.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::FloatEq;
using ::testing::HasSubstr;
using Phrases = std::vector<std::vector<int32_t>>;
using Scores = std::vector<float>;

// Builds a symbol table from lines of symbol and id, as tokens.txt holds them.
SymbolTable Table(const std::string &text) {
  std::istringstream is(text);
  return SymbolTable(is);
}

// Returns a stream holding a 440 Hz sine at 16 kHz, so its frame count grows with `seconds`.
std::unique_ptr<OfflineStream> StreamOf(float seconds) {
  auto s = std::make_unique<OfflineStream>();
  const std::vector<float> samples = testing::Sine(16000, 440, seconds);
  s->AcceptWaveform(16000, samples.data(), static_cast<int32_t>(samples.size()));
  return s;
}

// 0.1 s and 0.3 s give two different frame counts, so the shorter stream's row must end in
// padding.
TEST(BatchFeaturesTest, WritesEachStreamOnceAndPadsItsEnd) {
  auto a = StreamOf(0.1f);
  auto b = StreamOf(0.3f);
  OfflineStream *ss[] = {a.get(), b.get()};
  Ort::AllocatorWithDefaultOptions allocator;
  const FeatureBatch batch = BatchFeatures(ss, 2, -23.5f, allocator);

  const int64_t frames_a = a->NumFrames(), frames_b = b->NumFrames();
  ASSERT_LT(frames_a, frames_b);
  EXPECT_EQ(batch.max_frames, frames_b);
  // The batch is [streams, the longest stream's frames, 80 features per frame].
  EXPECT_THAT(batch.features.GetTensorTypeAndShapeInfo().GetShape(), ElementsAre(2, frames_b, 80));
  const int64_t *lengths = batch.lengths.GetTensorData<int64_t>();
  EXPECT_THAT(std::vector<int64_t>(lengths, lengths + 2), ElementsAre(frames_a, frames_b));

  const float *x = batch.features.GetTensorData<float>();
  const std::vector<float> fa = a->GetFrames(), fb = b->GetFrames();
  // Row 0 starts with stream a's own frames and is then filled with -23.5 up to frames_b frames;
  // row 1 starts at frames_b * 80 and holds stream b's frames unpadded.
  EXPECT_EQ(std::vector<float>(x, x + fa.size()), fa);
  EXPECT_EQ(std::vector<float>(x + fa.size(), x + frames_b * 80),
            std::vector<float>((frames_b - frames_a) * 80, -23.5f));
  EXPECT_EQ(std::vector<float>(x + frames_b * 80, x + 2 * frames_b * 80), fb);
}

// An empty stream makes max_frames 0, which callers check before running an encoder.
TEST(BatchFeaturesTest, StreamsWithoutFramesGiveAnEmptyBatch) {
  OfflineStream empty;
  OfflineStream *ss[] = {&empty};
  Ort::AllocatorWithDefaultOptions allocator;
  const FeatureBatch batch = BatchFeatures(ss, 1, 0, allocator);
  EXPECT_EQ(batch.max_frames, 0);
  EXPECT_EQ(batch.lengths.GetTensorData<int64_t>()[0], 0);
}

// A table with byte tokens <0x00> ... <0xFF> at ids 3 ... 258.
SymbolTable TableWithByteTokens(const std::string &head) {
  std::string text = head;
  for (int b = 0; b < 256; ++b) {
    char sym[8];
    // Byte b is written as a two-digit upper-case hex symbol at id 3 + b, so 0x1F sits at id 34.
    std::snprintf(sym, sizeof(sym), "<0x%02X>", b);
    text += std::string(sym) + " " + std::to_string(3 + b) + "\n";
  }
  return Table(text);
}

TEST(TransducerConvertTest, TokensTextTimestampsAndLogProbs) {
  // Ids 0 to 2 are the blank, a word piece and "x"; the byte tokens follow from id 3.
  const SymbolTable table = TableWithByteTokens("<blk> 0\n\xe2\x96\x81HI 1\nx 2\n");
  OfflineTransducerDecoderResult src;
  // The last two ids are byte tokens: the text keeps their raw bytes, while the token list shows
  // each one as <0x..>.
  src.tokens = {1, 3 + 0x1F, 2, 3 + 0xC3, 3 + 0xA9};
  src.timestamps = {0, 5, 10, 11, 11};
  src.ys_log_probs = {-0.5f, -1, -2, -3, -4};
  // Frame factor 4 makes one encoder frame 0.04 s, so timestamp 5 gives 0.2 s, 10 gives 0.4 s and
  // 11 gives 0.44 s.
  const OfflineRecognitionResult r = Convert(src, table, 4, 1);
  EXPECT_EQ(r.text, " HI\x1fx\xc3\xa9");  // bytes stay raw in the text
  EXPECT_THAT(r.tokens, ElementsAre(" HI", "<0x1F>", "x", "<0xC3>", "<0xA9>"));
  EXPECT_THAT(r.timestamps,
              ElementsAre(0.0f, FloatEq(0.2f), FloatEq(0.4f), FloatEq(0.44f), FloatEq(0.44f)));
  // A decoder result without durations gives a recognition result without them.
  EXPECT_TRUE(r.durations.empty());
  EXPECT_THAT(r.ys_log_probs, ElementsAre(-0.5f, -1, -2, -3, -4));

  // NeMo models pass their own subsampling factor and TDT durations.
  src.durations = {1, 2, 3, 4, 4};
  // With frame factor 8 a frame is 0.08 s, so durations 1 to 4 become 0.08 to 0.32 s.
  EXPECT_THAT(
      Convert(src, table, 8, 1).durations,
      ElementsAre(FloatEq(0.08f), FloatEq(0.16f), FloatEq(0.24f), FloatEq(0.32f), FloatEq(0.32f)));
}

// A joiner wider than tokens.txt gives ids the table lacks: they are skipped with a log
// line (and their timestamp and score), not an uncaught exception.
TEST(TransducerConvertTest, IdsMissingFromTheTableAreSkipped) {
  const SymbolTable table = Table("<blk> 0\na 1\nb 2\n");
  OfflineTransducerDecoderResult src;
  // Id 7 is past the table's last id, 2.
  src.tokens = {1, 7, 2};
  src.timestamps = {1, 2, 3};
  src.durations = {1, 1, 2};
  src.ys_log_probs = {-1, -2, -3};
  ::testing::internal::CaptureStderr();
  const OfflineRecognitionResult r = Convert(src, table, 4, 1);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("Token id 7 is not in tokens.txt. Skip it"));
  EXPECT_EQ(r.text, "ab");
  // Only entries 0 and 2 survive: timestamps of 1 and 3 frames give 0.04 and 0.12 s, and durations
  // of 1 and 2 give 0.04 and 0.08 s.
  EXPECT_THAT(r.timestamps, ElementsAre(FloatEq(0.04f), FloatEq(0.12f)));
  EXPECT_THAT(r.durations, ElementsAre(FloatEq(0.04f), FloatEq(0.08f)));
  EXPECT_THAT(r.ys_log_probs, ElementsAre(-1, -3));
}

TEST(TransducerConvertTest, BlanksBetweenCjkCharactersGoUnlessTheFlagIsZero) {
  const std::string ni = "\xe4\xbd\xa0", hao = "\xe5\xa5\xbd";
  // The second symbol carries the same three-byte prefix as " HI" above, which puts a blank
  // between the two characters of the text.
  const SymbolTable table = Table(ni + " 1\n\xe2\x96\x81" + hao + " 2\n");
  OfflineTransducerDecoderResult src;
  src.tokens = {1, 2};
  src.timestamps = {0, 1};
  // Flag 1 removes that blank; flag 0 keeps it.
  EXPECT_EQ(Convert(src, table, 4, 1).text, ni + hao);
  EXPECT_EQ(Convert(src, table, 4, 0).text, ni + " " + hao);
}

TEST(MergeHotwordsTest, StreamPhrasesFirstAndScoresMatched) {
  // The same two file phrases appear twice, once without scores and once with scores 2 and 0.
  const HotwordList file_plain{{{5}, {6}}, {}};
  const HotwordList file_scored{{{5}, {6}}, {2, 0}};
  const struct {
    const char *name;
    HotwordList per_stream;
    const HotwordList &file;
    Scores scores;
  } cases[] = {
      {"no scores anywhere", {{{1}, {2}}, {}}, file_plain, {}},
      {"stream scores only", {{{1}, {2}}, {3, 0}}, file_plain, {3, 0, 1.5f, 1.5f}},
      {"file scores only", {{{1}, {2}}, {}}, file_scored, {1.5f, 1.5f, 2, 0}},
      {"both", {{{1}, {2}}, {3, 4}}, file_scored, {3, 4, 2, 0}},
  };
  // Whatever the scores, the stream phrases {1} and {2} come before the file phrases {5} and {6}.
  // For example, stream scores {3, 0} with an unscored file give {3, 0, 1.5, 1.5}, with the file
  // side filled with the default 1.5.
  for (const auto &c : cases) {
    const HotwordList merged = MergeHotwords(c.per_stream, c.file, 1.5f);
    EXPECT_EQ(merged.phrases, (Phrases{{1}, {2}, {5}, {6}})) << c.name;
    EXPECT_EQ(merged.scores, c.scores) << c.name;
  }
}

class TransducerHotwordsTest : public ::testing::Test {
 protected:
  // Ids 1 to 4 are A to D; with this unit, hotword texts such as "C D" are encoded from the table
  // alone.
  TransducerHotwordsTest() : table_(Table("<blk> 0\nA 1\nB 2\nC 3\nD 4\n")) {
    config_.model_config.modeling_unit = "cjkchar";
    config_.hotwords_score = 1.5f;
  }

  // Must run before a TransducerHotwords is built, because the constructor copies hotwords_file
  // from config_.
  std::string WriteHotwords(const std::string &text) {
    config_.hotwords_file = dir_.File("hotwords.txt");
    testing::WriteTextFile(config_.hotwords_file, text);
    return config_.hotwords_file;
  }

  testing::TempDir dir_;
  const SymbolTable table_;
  OfflineRecognizerConfig config_;
};

TEST_F(TransducerHotwordsTest, NothingLoadedGivesStreamsWithoutGraph) {
  WriteHotwords("A B\n");
  // Without Load, the file written above is never read.
  const TransducerHotwords hotwords(config_, &table_);  // greedy search loads nothing
  EXPECT_EQ(hotwords.Graph(), nullptr);
  EXPECT_EQ(hotwords.CreateStream(config_.feat_config)->GetContextGraph(), nullptr);
  // Per-stream hotwords of a character unit need no file and no encoder.
  EXPECT_EQ(hotwords.PhrasesFor("C D").phrases, (Phrases{{3, 4}}));
  // A hotword text always gets a graph of its own, even when no file graph exists.
  EXPECT_NE(hotwords.CreateStream(config_.feat_config, "C D")->GetContextGraph(), nullptr);
}

TEST_F(TransducerHotwordsTest, FileGraphIsSharedAndStreamPhrasesComeFirst) {
  WriteHotwords("A B\nC\n");
  TransducerHotwords hotwords(config_, &table_);
  // The argument is only logged when a line fails to encode, and no line here does.
  hotwords.Load("unused");
  EXPECT_EQ(hotwords.FilePhrases().phrases, (Phrases{{1, 2}, {3}}));
  ASSERT_NE(hotwords.Graph(), nullptr);
  // Streams without hotwords share the one file graph.
  EXPECT_EQ(hotwords.CreateStream(config_.feat_config)->GetContextGraph(), hotwords.Graph());

  // "/" splits the text into "D" and "B A", which are encoded as {4} and {2, 1} and placed ahead
  // of the file's {1, 2} and {3}.
  const HotwordList two = hotwords.PhrasesFor("D/B A");
  EXPECT_EQ(two.phrases, (Phrases{{4}, {2, 1}, {1, 2}, {3}}));
  EXPECT_TRUE(two.scores.empty());

  // ":4" gives D the score 4, and the unscored file phrases then take the default 1.5 each.
  const HotwordList scored = hotwords.PhrasesFor("D :4");
  EXPECT_EQ(scored.phrases, (Phrases{{4}, {1, 2}, {3}}));
  EXPECT_EQ(scored.scores, (Scores{4, 1.5f, 1.5f}));

  const auto stream = hotwords.CreateStream(config_.feat_config, "D");
  ASSERT_NE(stream->GetContextGraph(), nullptr);
  EXPECT_NE(stream->GetContextGraph(), hotwords.Graph());
  // D was given no score, so stepping from the root on id 4 earns the default score of 1.5.
  EXPECT_EQ(std::get<0>(stream->GetContextGraph()->Advance(stream->GetContextGraph()->root(), 4)),
            1.5f);
}

TEST_F(TransducerHotwordsTest, LinesThatFailAreLoggedAndTheRestKept) {
  // X is not in the table, so the first line fails to encode.
  WriteHotwords("A X\nB\n");
  TransducerHotwords hotwords(config_, &table_);
  ::testing::internal::CaptureStderr();
  hotwords.Load("Failed to encode some hotwords, skip them already.");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("Cannot find ID for token X"));
  EXPECT_THAT(log, ContainsRegex(":InitHotwords:[0-9]+ Failed to encode some hotwords, skip "
                                 "them already\\.\n"));
  // Of "A X" only A's id 1 remains, and B follows as {2}.
  EXPECT_EQ(hotwords.FilePhrases().phrases, (Phrases{{1}, {2}}));

  ::testing::internal::CaptureStderr();
  // The item X likewise leaves an empty phrase, ahead of C and the file phrases.
  EXPECT_EQ(hotwords.PhrasesFor("X/C").phrases, (Phrases{{}, {3}, {1}, {2}}));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ContainsRegex(":CreateStream:[0-9]+ Encode hotwords failed, skipping, hotwords "
                            "are : 'X/C'\n"));
}

TEST_F(TransducerHotwordsTest, BpeUnitWithoutVocabularySkipsStreamHotwords) {
  // A BPE unit needs the encoder, which only a set bpe_vocab creates.
  config_.model_config.modeling_unit = "bpe";
  TransducerHotwords hotwords(config_, &table_);
  hotwords.Load("unused");  // no bpe_vocab and no file: nothing to load
  ::testing::internal::CaptureStderr();
  // No encoder means no stream phrases, and no file was loaded either, so the merged list is
  // empty.
  EXPECT_TRUE(hotwords.PhrasesFor("A").phrases.empty());
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("but bpe_encoder is nullptr"));
}

TEST_F(TransducerHotwordsTest, UnreadableFileIsFatal) {
  config_.hotwords_file = dir_.File("missing.txt");
  TransducerHotwords hotwords(config_, &table_);
  // The fatal log exits with code 255, and its message names the missing path.
  EXPECT_EXIT(hotwords.Load("unused"), ::testing::ExitedWithCode(255),
              ::testing::ContainsRegex(
                  ":InitHotwords:[0-9]+ Open hotwords file failed: '[^']*/missing\\.txt'"));
}

}  // namespace
}  // namespace trelvo
