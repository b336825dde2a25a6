/*
 * Checks the JSON line of a recognition record at the level of exact text. It covers the order and
 * spacing of every key, when the three segment keys appear, how text and byte tokens are escaped,
 * and whether the output is valid JSON that parses back to the same values. The last two tests
 * read the output back through nlohmann::json rather than comparing strings.
 */
#include "csrc/offline-recognition-result.h"

#include <cmath>
#include <limits>
#include <string>

#include "gtest/gtest.h"
#include "nlohmann/json.hpp"

namespace trelvo {
namespace {

// A default record. Only "tokens" has no space after its colon, and every expected string in these
// tests repeats that.
constexpr char kEmptyJson[] =
    R"({"lang": "", "lang_probs": [], "emotion": "", "event": "", "text": "", )"
    R"("timestamps": [], "durations": [], "tokens":[], "ys_log_probs": [], "words": []})";

TEST(OfflineRecognitionResultTest, EmptyRecordHasNoSegmentKeys) {
  EXPECT_EQ(OfflineRecognitionResult{}.AsJsonString(), kEmptyJson);
}

// Timestamps and durations print with two decimals, while language probabilities and log
// probabilities print with six, so 0.9f becomes 0.900000 and -0.5f becomes -0.500000.
TEST(OfflineRecognitionResultTest, LayoutOfEveryField) {
  OfflineRecognitionResult r;
  r.text = "HELLO WORLD";
  r.tokens = {"HE", "LLO WORLD"};
  r.timestamps = {0.32f, 0.64f};
  EXPECT_EQ(r.AsJsonString(),
            R"({"lang": "", "lang_probs": [], "emotion": "", "event": "", )"
            R"("text": "HELLO WORLD", "timestamps": [0.32, 0.64], "durations": [], )"
            R"("tokens":["HE", "LLO WORLD"], "ys_log_probs": [], "words": []})");

  r = {};
  r.lang = "<|zh|>";
  r.lang_probs = {{"zh", 0.9f}, {"en", 0.1f}};
  r.emotion = "<|HAPPY|>";
  r.event = "<|Speech|>";
  r.text = "a";
  r.durations = {0.5f, -1.25f};
  r.ys_log_probs = {-0.5f};
  r.words = {0, -1};
  // Two decimals round 0.006 up to 0.01. The three segment arrays have different lengths here and
  // still print as given, because their lengths are not checked against each other.
  r.segment_timestamps = {0.006f};
  r.segment_durations = {1.0f, 2.0f};
  r.segment_texts = {"x", "y"};
  EXPECT_EQ(r.AsJsonString(),
            R"({"lang": "<|zh|>", "lang_probs": [{"lang": "zh", "prob": 0.900000}, )"
            R"({"lang": "en", "prob": 0.100000}], "emotion": "<|HAPPY|>", )"
            R"("event": "<|Speech|>", "text": "a", "timestamps": [], )"
            R"("durations": [0.50, -1.25], "tokens":[], "ys_log_probs": [-0.500000], )"
            R"("words": [0, -1], "segment_timestamps": [0.01], "segment_durations": [1.00, 2.00], )"
            R"("segment_texts": ["x", "y"]})");
}

// Only a non-empty segment_timestamps brings in the segment keys. Without it, filled
// segment_durations and segment_texts are dropped and the line is the same as the default
// record's.
TEST(OfflineRecognitionResultTest, SegmentKeysFollowSegmentTimestampsOnly) {
  OfflineRecognitionResult only_timestamps;
  only_timestamps.segment_timestamps = {1.5f};
  const std::string json = only_timestamps.AsJsonString();
  EXPECT_NE(json.find(R"("segment_timestamps": [1.50], "segment_durations": [], )"
                      R"("segment_texts": []})"),
            std::string::npos);

  OfflineRecognitionResult without_timestamps;
  without_timestamps.segment_durations = {1.0f};
  without_timestamps.segment_texts = {"a"};
  EXPECT_EQ(without_timestamps.AsJsonString(), kEmptyJson);
}

TEST(OfflineRecognitionResultTest, TokensAndEscapes) {
  OfflineRecognitionResult r;
  r.text = "line\nbreak \x01 \"q\" \\ 你好";
  // A single byte of 0x80 or above prints as <0xHH>, so "\xa0" becomes <0xA0>. A two-byte
  // character such as é stays text, and the tab is escaped as \t.
  r.tokens = {" ", "\xa0", "\xe4", "\xc3\xa9", "\t"};
  const std::string json = r.AsJsonString();
  EXPECT_NE(json.find(R"("text": "line\nbreak \u0001 \"q\" \\ 你好")"), std::string::npos);
  EXPECT_NE(json.find(R"("tokens":[" ", "<0xA0>", "<0xE4>", "é", "\t"])"), std::string::npos);
}

// Every record must give a line that JSON readers accept, whatever its values.
TEST(OfflineRecognitionResultTest, AlwaysValidJson) {
  OfflineRecognitionResult r;
  // The test expects one U+FFFD for each byte of the cut character, and one for the stray byte.
  r.text = "ok \xe4\xbd \xff end";  // a cut character and a byte that is never UTF-8
  r.tokens = {"\xe4\xbd", "\xff", "ab\xc3"};
  r.lang = "\xc0\x80";
  r.timestamps = {std::numeric_limits<float>::infinity(), 1.0f};
  r.durations = {std::nanf("")};
  r.ys_log_probs = {-std::numeric_limits<float>::infinity()};
  r.lang_probs = {{"zh", std::nanf("")}};
  r.segment_timestamps = {0.0f};
  r.segment_texts = {"\xed\xa0\x80"};

  const auto j = nlohmann::json::parse(r.AsJsonString());  // throws on invalid JSON
  const std::string fffd = "\xef\xbf\xbd";
  EXPECT_EQ(j["text"], "ok " + fffd + fffd + " " + fffd + " end");
  EXPECT_EQ(j["tokens"][0], fffd + fffd);
  // In a token of one byte, "\xff" prints as <0xFF> and does not become U+FFFD, because the byte
  // form is chosen before any UTF-8 repair.
  EXPECT_EQ(j["tokens"][1], "<0xFF>");
  EXPECT_EQ(j["tokens"][2], "ab" + fffd);
  EXPECT_TRUE(j["timestamps"][0].is_null());
  EXPECT_DOUBLE_EQ(j["timestamps"][1].get<double>(), 1.0);
  EXPECT_TRUE(j["durations"][0].is_null());
  EXPECT_TRUE(j["ys_log_probs"][0].is_null());
  EXPECT_TRUE(j["lang_probs"][0]["prob"].is_null());
  EXPECT_EQ(j["segment_texts"][0], fffd + fffd + fffd);
}

TEST(OfflineRecognitionResultTest, ParsesBackToTheSameValues) {
  OfflineRecognitionResult r;
  r.text = "你好 world";
  r.tokens = {"你", "好", " world"};
  r.timestamps = {0.0f, 0.125f, 0.5f};
  r.ys_log_probs = {-0.1f, -0.25f, -1.0f};
  r.words = {0, 0, 1};
  const auto j = nlohmann::json::parse(r.AsJsonString());
  EXPECT_EQ(j["text"], r.text);
  EXPECT_EQ(j["tokens"].get<std::vector<std::string>>(), r.tokens);
  // With two decimals, 0.125 reads back as 0.12.
  EXPECT_EQ(j["timestamps"].get<std::vector<double>>(), (std::vector<double>{0.0, 0.12, 0.5}));
  EXPECT_EQ(j["ys_log_probs"].get<std::vector<double>>(), (std::vector<double>{-0.1, -0.25, -1.0}));
  EXPECT_EQ(j["words"].get<std::vector<int>>(), (std::vector<int>{0, 0, 1}));
}

}  // namespace
}  // namespace trelvo
