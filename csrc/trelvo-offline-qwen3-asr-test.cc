// trelvo-offline run as a user runs it with Qwen3-ASR: generated networks and tokenizer,
// wave files of tones at several sample rates, hotwords, sampling, the generation and
// cache limits, and the refusals of bad tokenizer folders and models.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "testing/offline-output.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProgramResult;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/qwen3-asr-test-models/";

// The networks turn 1000, 2000 and 3000 Hz into "one", "two" and "three" (" trelvo" for
// 1000 Hz with that hotword), after a "language English<asr_text>" head.
using testing::kOneTwoThree;
using testing::kTwoOne;

class TrelvoOfflineQwen3AsrTest : public testing::ProgramFilesTest {
 protected:
  // Runs with the generated networks and `args`, then `waves`.
  static ProgramResult Run(const std::vector<std::string> &args,
                           const std::vector<std::string> &waves,
                           const std::string &decoder = "decoder.onnx",
                           const std::string &tokenizer = kModels + "tokenizer") {
    return testing::RunOffline(
        {"--qwen3-asr-conv-frontend=" + kModels + "conv_frontend.onnx",
         "--qwen3-asr-encoder=" + kModels + "encoder.onnx",
         "--qwen3-asr-decoder=" + kModels + decoder, "--qwen3-asr-tokenizer=" + tokenizer},
        args, waves);
  }

  static std::vector<std::string> Texts(const ProgramResult &r) { return testing::Texts(r.out); }
};

// One run over waves at the configured rate and at others (resampled), with a silent one;
// the model's language statement is cut off every transcript.
TEST_F(TrelvoOfflineQwen3AsrTest, TranscribesWavesAtAnyRate) {
  const ProgramResult r =
      Run({}, {Wave("a.wav", kOneTwoThree), Wave("b.wav", kTwoOne, 44100),
               Wave("c.wav", kOneTwoThree, 8000), Wave("silence.wav", {{0, 1.0f}})});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(Texts(r), ElementsAre("one two three", "two one", "one two three", ""));
  EXPECT_EQ(testing::JsonLines(r.out)[0]["tokens"].get<std::vector<std::string>>(),
            (std::vector<std::string>{" one", " two", " three"}));
  EXPECT_THAT(r.err, HasSubstr("in_sample_rate: 44100"));
}

// Decoders with a dynamic cache length, one layer, float16 caches and logits, or float16
// keys with float32 values; and a CUDA provider, which this build lacks (the sessions
// fall back to the CPU and the runs must follow them).
TEST_F(TrelvoOfflineQwen3AsrTest, EveryDecoderVariantAndProvider) {
  const std::string wave = Wave("a.wav", kOneTwoThree);
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"decoder-1-layer-dynamic.onnx", {}},
      {"decoder-fp16.onnx", {}},
      {"decoder-mixed.onnx", {}},
      {"decoder.onnx", {"--provider=cuda"}},
  };
  for (const auto &[decoder, args] : cases) {
    const ProgramResult r = Run(args, {wave}, decoder);
    ASSERT_EQ(r.exit_status, 0) << decoder << r.err;
    EXPECT_THAT(Texts(r), ElementsAre("one two three")) << decoder;
  }
}

// Hotwords reach the decoder through the system turn of the prompt.
TEST_F(TrelvoOfflineQwen3AsrTest, HotwordsChangeThePrompt) {
  const std::string wave = Wave("a.wav", kOneTwoThree);
  for (const std::string &hotwords : {std::string("trelvo"), std::string(" , trelvo ,")}) {
    const ProgramResult r = Run({"--qwen3-asr-hotwords=" + hotwords}, {wave});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(Texts(r), ElementsAre("trelvo two three")) << hotwords;
  }
  const ProgramResult other = Run({"--qwen3-asr-hotwords=alpha,beta"}, {wave});
  EXPECT_THAT(Texts(other), ElementsAre("one two three"));
}

// Sampling at temperature 1 from the whole distribution: the same seed gives the same
// texts, and they are not the greedy ones.
TEST_F(TrelvoOfflineQwen3AsrTest, SeededSamplingRepeats) {
  const std::vector<std::string> waves = {Wave("a.wav", kOneTwoThree), Wave("b.wav", kTwoOne)};
  const std::vector<std::string> sampling = {"--qwen3-asr-temperature=1", "--qwen3-asr-top-p=1",
                                             "--qwen3-asr-seed=7"};
  const ProgramResult first = Run(sampling, waves);
  const ProgramResult second = Run(sampling, waves);
  ASSERT_EQ(first.exit_status, 0) << first.err;
  EXPECT_EQ(first.out, second.out);
  EXPECT_THAT(Texts(first), Not(ElementsAre("one two three", "two one")));
  EXPECT_THAT(Texts(Run({}, waves)), ElementsAre("one two three", "two one"));
}

// A small --qwen3-asr-max-new-tokens cuts the answer with a warning; an answer cut before
// its transcript began is no transcript.
TEST_F(TrelvoOfflineQwen3AsrTest, MaxNewTokensTruncates) {
  const std::string wave = Wave("a.wav", kOneTwoThree);
  const ProgramResult five = Run({"--qwen3-asr-max-new-tokens=5"}, {wave});
  ASSERT_EQ(five.exit_status, 0) << five.err;
  EXPECT_THAT(Texts(five), ElementsAre("one two"));
  EXPECT_THAT(five.err, HasSubstr("Result is truncated. max_new_tokens 5 is too small for this "
                                  "audio input. Please either use a shorter audio or use a "
                                  "larger max_new_tokens\n"));
  const ProgramResult two = Run({"--qwen3-asr-max-new-tokens=2"}, {wave});
  ASSERT_EQ(two.exit_status, 0) << two.err;
  EXPECT_THAT(Texts(two), ElementsAre(""));
  EXPECT_THAT(two.err, HasSubstr("generation stopped after 2 tokens, before the transcript began"));
}

// An utterance longer than the cache: the audio is cut so that the answer still fits, or,
// when nothing fits, the text is empty and the log says why. Never the model's language
// statement as the transcript.
TEST_F(TrelvoOfflineQwen3AsrTest, OverlongUtterances) {
  const std::string wave = Wave("a.wav", kOneTwoThree);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"30", "one"},  // the prompt takes 35 positions
      {"22", ""},
  };
  for (const auto &[len, text] : cases) {
    const ProgramResult r =
        Run({"--qwen3-asr-max-total-len=" + len, "--qwen3-asr-max-new-tokens=8"}, {wave},
            "decoder-1-layer-dynamic.onnx");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(Texts(r), ElementsAre(text)) << len;
    EXPECT_THAT(r.err, HasSubstr("The max_total_len (" + len + ") caps prompt + audio KV"));
  }
  // By default 128 positions stay free for the answer: here they leave none for audio.
  const ProgramResult r =
      Run({"--qwen3-asr-max-total-len=30"}, {wave}, "decoder-1-layer-dynamic.onnx");
  EXPECT_THAT(Texts(r), ElementsAre(""));
  EXPECT_THAT(r.err, HasSubstr("leaves no room for audio placeholders (before=9 after=6) after "
                               "reserving 128 positions for --qwen3-asr-max-new-tokens\n"));
}

TEST_F(TrelvoOfflineQwen3AsrTest, RepetitionLoopIsCut) {
  const ProgramResult r = Run({}, {Wave("a.wav", kOneTwoThree)}, "decoder-loop.onnx");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(Texts(r), ElementsAre("one two"));
  EXPECT_THAT(r.err, HasSubstr("decode collapsed into a repetition loop after 69 tokens"));
}

TEST_F(TrelvoOfflineQwen3AsrTest, RefusesBadTokenizersAndModels) {
  const std::string good = kModels + "tokenizer/";
  testing::TempDir no_merges, bad_json;
  testing::WriteTextFile(no_merges.File("vocab.json"), testing::ReadTextFile(good + "vocab.json"));
  testing::WriteTextFile(no_merges.File("tokenizer_config.json"), "{}");
  testing::WriteTextFile(bad_json.File("vocab.json"), "{\"a\": 1,");
  testing::WriteTextFile(bad_json.File("merges.txt"), "");
  testing::WriteTextFile(bad_json.File("tokenizer_config.json"), "{}");
  struct Case {
    std::string decoder, tokenizer, message;
  };
  const std::vector<Case> cases = {
      {"decoder.onnx", no_merges.path(),
       "'" + no_merges.path() +
           "/merges.txt' does not exist. Please check --qwen3-asr-tokenizer\n"},
      {"decoder.onnx", bad_json.path(),
       "Failed to parse vocab.json from: " + bad_json.path() + "\n"},
      {"decoder.onnx", kModels + "tokenizer-no-asr-text",
       "Failed to locate <asr_text> token id for qwen3-asr\n"},
      {"decoder-int32-key.onnx", kModels + "tokenizer",
       "Decoder past_key elem_type=6 not supported\n"},
      {"decoder-even-outputs.onnx", kModels + "tokenizer",
       "Decoder model outputs mismatch: expected 1+2*num_layers, got 4\n"},
  };
  const std::string wave = Wave("a.wav", kOneTwoThree);
  for (const Case &c : cases) {
    const ProgramResult r = Run({}, {wave}, c.decoder, c.tokenizer);
    EXPECT_EQ(r.exit_status, 255) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
}

TEST_F(TrelvoOfflineQwen3AsrTest, DebugPrintsTheStages) {
  const ProgramResult r = Run({"--debug=true"}, {Wave("a.wav", kOneTwoThree)});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("qwen3-asr: feat_frames=190 conv_frames=24 "
                               "expected_audio_tokens=25 valid_audio_tokens=24\n"));
  EXPECT_THAT(r.err, HasSubstr("qwen3-asr: audio_features shape=[1,20,3] abs_max=1.000000 "
                               "audio_token_len=20\n"));
}

}  // namespace
}  // namespace trelvo
