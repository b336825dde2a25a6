/*
 * Runs the stateless transducer recognizer end to end on a test model fed with tone sequences that
 * it decodes into words. The tests show how hotwords tip a near tie in modified beam search and
 * that greedy search opens none of the optional files. They also cover frameless streams, both
 * alone and in a batch, and check that an unknown decoding method exits.
 */
#include "csrc/offline-recognizer-transducer-impl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "csrc/offline-transducer-test-util.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kMark = "\xe2\x96\x81";  // U+2581
// ONE, then the near tie of FOUR (ahead by 0.1) and FOR.
const testing::Tones kOneFour = {{0, 0.3f}, {1000, 0.3f}, {0, 0.2f}, {4000, 0.3f}, {0, 0.3f}};

// Starts from the test model's transducer config; only the decoding method varies.
OfflineRecognizerConfig Config(const std::string &method) {
  OfflineRecognizerConfig config;
  config.model_config = testing::TransducerConfig();
  config.decoding_method = method;
  return config;
}

// Feeds the tones to the stream as 16 kHz audio, decodes the stream alone and returns its text.
std::string Decode(const OfflineRecognizerImpl &r, std::unique_ptr<OfflineStream> s,
                   const testing::Tones &tones) {
  const std::vector<float> samples = testing::ToneSequence(16000, tones);
  s->AcceptWaveform(16000, samples.data(), static_cast<int32_t>(samples.size()));
  OfflineStream *ss[] = {s.get()};
  r.DecodeStreams(ss, 1);
  return s->GetResult().text;
}

TEST(OfflineRecognizerTransducerImplTest, StreamHotwordsTurnTheNearTie) {
  const OfflineRecognizerTransducerImpl r(Config("modified_beam_search"));
  // Without hotwords, FOUR wins the tie it leads by 0.1.
  EXPECT_EQ(Decode(r, r.CreateStream(), kOneFour), " ONE FOUR");
  // The hotword FOR, at its default score, outweighs that lead.
  EXPECT_EQ(Decode(r, r.CreateStream(kMark + "FOR"), kOneFour), " ONE FOR");
  // A score of 0.05 on FOR is below the 0.1 lead, so FOUR stays, and TWO never matches.
  EXPECT_EQ(Decode(r, r.CreateStream(kMark + "TWO/" + kMark + "FOR :0.05"), kOneFour), " ONE FOUR");
}

// Greedy search loads neither hotwords nor the LM: files that do not exist are not even
// opened.
TEST(OfflineRecognizerTransducerImplTest, GreedySearchLoadsNothingMore) {
  OfflineRecognizerConfig config = Config("greedy_search");
  // An unreadable hotword file is fatal in Load, so construction succeeds only if nothing opens
  // it.
  config.hotwords_file = "/nonexistent/hotwords.txt";
  config.lm_config.model = "/nonexistent/lm.onnx";
  config.model_config.bpe_vocab = "/nonexistent/bpe.vocab";
  const OfflineRecognizerTransducerImpl r(config);
  EXPECT_EQ(r.CreateStream()->GetContextGraph(), nullptr);
  EXPECT_EQ(Decode(r, r.CreateStream(), kOneFour), " ONE FOUR");
}

TEST(OfflineRecognizerTransducerImplTest, StreamsWithoutFramesGetEmptyResults) {
  for (const std::string method : {"greedy_search", "modified_beam_search"}) {
    const OfflineRecognizerTransducerImpl r(Config(method));
    auto empty = r.CreateStream();
    auto tones = r.CreateStream();
    const std::vector<float> samples = testing::ToneSequence(16000, kOneFour);
    tones->AcceptWaveform(16000, samples.data(), static_cast<int32_t>(samples.size()));
    OfflineStream *both[] = {empty.get(), tones.get()};
    // A frameless stream next to a real one gets an empty result, while the other stream decodes
    // normally.
    r.DecodeStreams(both, 2);
    EXPECT_EQ(empty->GetResult().text, "") << method;
    EXPECT_THAT(tones->GetResult().tokens, ElementsAre(" ONE", " FOUR")) << method;

    auto alone = r.CreateStream();
    OfflineStream *only_empty[] = {alone.get()};
    // Alone, the empty stream makes the batch's max_frames 0, so no encoder runs.
    r.DecodeStreams(only_empty, 1);
    EXPECT_TRUE(alone->GetResult().tokens.empty()) << method;
  }
}

TEST(OfflineRecognizerTransducerImplTest, UnsupportedDecodingMethodIsFatal) {
  // beam_search is not one of the two methods the constructor accepts.
  EXPECT_EXIT(OfflineRecognizerTransducerImpl{Config("beam_search")},
              ::testing::ExitedWithCode(255),
              HasSubstr("Unsupported decoding method: beam_search\n"));
}

}  // namespace
}  // namespace trelvo
