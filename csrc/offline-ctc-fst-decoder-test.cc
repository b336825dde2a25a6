/*
 * Tests OfflineCtcFstDecoder and ReadGraph against small prebuilt graphs over a three-token
 * vocabulary with blank at 0. Batch builds log-probabilities from one winning token per frame and
 * pads shorter utterances with frames that b wins. Because it records each utterance's true
 * length, the results also show that padding is ignored. Death tests check that a refused
 * max_active, an unreadable graph and graph labels beyond the vocabulary each end the process with
 * exit code 255 and a message.
 */
#include "csrc/offline-ctc-fst-decoder.h"

#include <cmath>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using trelvo::testing::TempDir;
using trelvo::testing::WriteTextFile;

const std::string kDir = TRELVO_TEST_MODELS_DIR "/vorn-decoder-test-graphs/";
// Each frame has three columns, so Batch writes three log-probabilities per frame.
constexpr int kVocab = 3;  // blank, a, b

OfflineCtcFstDecoderConfig Config(const std::string &graph, int32_t max_active) {
  OfflineCtcFstDecoderConfig config;
  config.graph = graph;
  config.max_active = max_active;
  return config;
}

// A batch of utterances given as winning tokens per frame (probability 0.9), padded
// with frames where b wins.
struct Batch {
  std::vector<float> log_probs;
  std::vector<int64_t> lengths;
  std::vector<int64_t> shape;

  // Every utterance is padded to the longest one. For example, with {1, 1, 0} beside six frames,
  // frames 3 to 5 get b as winner: log 0.9 for the winner and log 0.05 for the other two.
  explicit Batch(const std::vector<std::vector<int>> &winners) {
    std::size_t max_frames = 0;
    for (const auto &w : winners) max_frames = std::max(max_frames, w.size());
    for (const auto &w : winners) {
      for (std::size_t t = 0; t < max_frames; ++t) {
        const int win = t < w.size() ? w[t] : 2;
        for (int k = 0; k < kVocab; ++k) log_probs.push_back(std::log(k == win ? 0.9F : 0.05F));
      }
      lengths.push_back(static_cast<int64_t>(w.size()));
    }
    // [N, T, 3]; the lengths tensor holds the unpadded frame counts.
    shape = {static_cast<int64_t>(winners.size()), static_cast<int64_t>(max_frames), kVocab};
  }

  // Both tensors use this Batch's own vectors as storage, so the Batch must live until Decode
  // returns.
  std::vector<OfflineCtcDecoderResult> DecodeWith(OfflineCtcDecoder *decoder) {
    const auto info = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
    const int64_t n = shape[0];
    return decoder->Decode(
        Ort::Value::CreateTensor<float>(info, log_probs.data(), log_probs.size(), shape.data(),
                                        shape.size()),
        Ort::Value::CreateTensor<int64_t>(info, lengths.data(), lengths.size(), &n, 1));
  }
};

TEST(OfflineCtcFstDecoderTest, WordGraphGivesTokensWordsAndFramesPerUtterance) {
  OfflineCtcFstDecoder decoder(Config(kDir + "hlg.fst", 3000));
  // "ab" "ba", then a shorter utterance "a" whose padding must not be decoded.
  Batch batch({{1, 2, 0, 2, 1, 1}, {1, 1, 0}});
  const auto results = batch.DecodeWith(&decoder);
  ASSERT_EQ(results.size(), 2U);
  EXPECT_THAT(results[0].tokens, ElementsAre(1, 2, 2, 1));
  EXPECT_THAT(results[0].words, ElementsAre(1, 2));
  EXPECT_THAT(results[0].timestamps, ElementsAre(0, 1, 3, 4));
  EXPECT_THAT(results[1].tokens, ElementsAre(1));
  EXPECT_THAT(results[1].words, ElementsAre(3));
  EXPECT_THAT(results[1].timestamps, ElementsAre(0));
}

TEST(OfflineCtcFstDecoderTest, RepeatsCollapseAndBlankSeparates) {
  OfflineCtcFstDecoder decoder(Config(kDir + "h-const.fst", 21));
  // a, a collapse to one token at frame 0, the blank separates, and a again comes at frame 3. The
  // empty utterance still has four padded frames in the tensor but length 0.
  Batch batch({{1, 1, 0, 1}, {}});
  const auto results = batch.DecodeWith(&decoder);
  EXPECT_THAT(results[0].tokens, ElementsAre(1, 1));
  EXPECT_THAT(results[0].timestamps, ElementsAre(0, 3));
  EXPECT_THAT(results[0].words, ElementsAre(2, 2));
  EXPECT_TRUE(results[1].tokens.empty());  // 0 frames: the start state is final
}

TEST(OfflineCtcFstDecoderTest, WordOnABlankArcIsNotReported) {
  OfflineCtcFstDecoder decoder(Config(kDir + "hlg-eps.fst", 3000));
  // The leading blank frame in the second utterance still yields tokens 1 and 2, but the graph's
  // word lies on a blank arc and is not reported.
  Batch batch({{1, 2}, {0, 1, 2}});
  const auto results = batch.DecodeWith(&decoder);
  EXPECT_THAT(results[0].words, ElementsAre(1));
  EXPECT_THAT(results[1].tokens, ElementsAre(1, 2));
  EXPECT_TRUE(results[1].words.empty());
}

TEST(OfflineCtcFstDecoderTest, UtteranceThatReachesNoFinalStateIsEmpty) {
  OfflineCtcFstDecoder decoder(Config(kDir + "dead-end.fst", 3000));
  // In a graph with no reachable final state, both utterances come back empty and a line tagged
  // DecodeOne is logged.
  Batch batch({{1, 1, 1}, {}});
  ::testing::internal::CaptureStderr();
  const auto results = batch.DecodeWith(&decoder);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(results.size(), 2U);
  EXPECT_TRUE(results[0].tokens.empty());
  EXPECT_TRUE(results[1].tokens.empty());
  EXPECT_THAT(err, HasSubstr("DecodeOne:"));
  EXPECT_THAT(err, HasSubstr("Not reached final!\n"));
}

TEST(OfflineCtcFstDecoderTest, LengthBeyondThePaddedBatchIsCapped) {
  OfflineCtcFstDecoder decoder(Config(kDir + "h.fst", 3000));
  Batch batch({{1, 0, 2}});
  // A length of 1000 against T = 3 is clamped to 3, so all three frames decode: a, blank, b gives
  // 1, 2.
  batch.lengths[0] = 1000;
  EXPECT_THAT(batch.DecodeWith(&decoder)[0].tokens, ElementsAre(1, 2));
}

using OfflineCtcFstDecoderDeathTest = ::testing::Test;

TEST_F(OfflineCtcFstDecoderDeathTest, RefusedMaxActiveEndsWithAMessage) {
  // 20 is refused with its own message, while 21 is accepted in the test above. 1 is refused by
  // the search's own check.
  EXPECT_EXIT(OfflineCtcFstDecoder(Config(kDir + "h.fst", 20)), ::testing::ExitedWithCode(255),
              "Invalid --ctc.max-active=20 \\(it must be greater than 20\\): FasterDecoder: "
              "bad min_active");
  EXPECT_EXIT(OfflineCtcFstDecoder(Config(kDir + "h.fst", 1)), ::testing::ExitedWithCode(255),
              "FasterDecoder: max_active must be > 1");
}

TEST_F(OfflineCtcFstDecoderDeathTest, UnreadableGraphEndsWithAMessage) {
  TempDir dir;
  WriteTextFile(dir.File("garbage.fst"), "not a graph");
  EXPECT_EXIT(OfflineCtcFstDecoder(Config(dir.File("missing.fst"), 3000)),
              ::testing::ExitedWithCode(255), "Could not open decoding-graph FST .*missing.fst");
  // The garbage-file message spans lines, hence the (.|\n)* in the pattern.
  EXPECT_EXIT(OfflineCtcFstDecoder(Config(dir.File("garbage.fst"), 3000)),
              ::testing::ExitedWithCode(255),
              "Reading FST: error reading FST header.(.|\n)*Could not read the decoding graph");
}

TEST_F(OfflineCtcFstDecoderDeathTest, GraphLabelsBeyondTheVocabularyEndWithAMessage) {
  // Building succeeds; the out-of-range labels only fail once decoding reaches them.
  OfflineCtcFstDecoder decoder(Config(kDir + "h30.fst", 3000));
  Batch batch({{1, 2}});
  EXPECT_EXIT(batch.DecodeWith(&decoder), ::testing::ExitedWithCode(255),
              "DecodableCtc: invalid \\(frame, index\\)");
}

TEST(ReadGraphTest, ReadsVectorAndConstAndRefusesOtherArcTypes) {
  EXPECT_EQ(ReadGraph(kDir + "h.fst")->Type(), "vector");
  EXPECT_EQ(ReadGraph(kDir + "h-const.fst")->Type(), "const");
}

// Every unreadable input returns nullptr and logs each failure. A missing file still goes on to
// the header and type checks after the open fails.
TEST(ReadGraphTest, LogsEveryProblemAndGoesOnAsFarAsItCan) {
  TempDir dir;
  WriteTextFile(dir.File("garbage.fst"), "not a graph");
  const struct {
    std::string path;
    std::vector<std::string> lines;  // the log lines, in order
  } cases[] = {
      {TRELVO_TEST_MODELS_DIR "/zizizud-test-fsts/copy-ab-log.fst",
       {"FST with arc type log not supported", "Error reading FST (after reading header)."}},
      {dir.File("garbage.fst"),
       {"Reading FST: error reading FST header.", "FST with arc type  not supported",
        "Reading FST: unsupported FST type: ", "Error reading FST (after reading header)."}},
      {dir.File("missing.fst"),
       {"Could not open decoding-graph FST " + dir.File("missing.fst"),
        "Reading FST: error reading FST header.", "FST with arc type  not supported",
        "Reading FST: unsupported FST type: ", "Error reading FST (after reading header)."}},
  };
  for (const auto &c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ReadGraph(c.path), nullptr) << c.path;
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The search resumes past each match, so the expected lines must appear in the listed order.
    std::string::size_type pos = 0;
    for (const std::string &line : c.lines) {
      pos = err.find(line + "\n", pos);
      ASSERT_NE(pos, std::string::npos) << c.path << ": " << line << "\n" << err;
      pos += line.size();
    }
  }
}

}  // namespace
}  // namespace trelvo
