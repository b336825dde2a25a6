// trelvo-offline run as a user runs it with Qwen3-ASR: generated networks and tokenizer,
// wave files of tones at several sample rates, hotwords, sampling, the generation and
// cache limits, and the refusals of bad tokenizer folders, lying models and bad options.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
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
  // The options of the generated networks.
  static std::vector<std::string> Models(const std::string &decoder, const std::string &tokenizer) {
    return {"--qwen3-asr-conv-frontend=" + kModels + "conv_frontend.onnx",
            "--qwen3-asr-encoder=" + kModels + "encoder.onnx",
            "--qwen3-asr-decoder=" + kModels + decoder, "--qwen3-asr-tokenizer=" + tokenizer};
  }

  // Runs with the generated networks and `args`, then `waves`.
  static ProgramResult Run(const std::vector<std::string> &args,
                           const std::vector<std::string> &waves,
                           const std::string &decoder = "decoder.onnx",
                           const std::string &tokenizer = kModels + "tokenizer") {
    return testing::RunOffline(Models(decoder, tokenizer), args, waves);
  }

  static std::vector<std::string> Texts(const ProgramResult &r) { return testing::Texts(r.out); }

  // Run() under an address-space limit of `kib` KiB.
  static ProgramResult RunLimited(int64_t kib, const std::vector<std::string> &args,
                                  const std::vector<std::string> &waves,
                                  const std::string &decoder) {
    return testing::RunOfflineLimited(kib, Models(decoder, kModels + "tokenizer"), args, waves);
  }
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

// Decoders with a dynamic cache length, one layer, float16 caches and logits, float16
// keys with float32 values, or a mask cut to the cache length; and a CUDA provider, which
// this build lacks (the sessions fall back to the CPU and the runs must follow them).
TEST_F(TrelvoOfflineQwen3AsrTest, EveryDecoderVariantAndProvider) {
  const std::string wave = Wave("a.wav", kOneTwoThree);
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"decoder-1-layer-dynamic.onnx", {}},
      {"decoder-fp16.onnx", {}},
      {"decoder-mixed.onnx", {}},
      {"decoder-sliced-mask.onnx", {}},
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

// Bad tokenizer folders, decoders that lie about their structure, their cache or their
// scores, caches larger than the memory left and sampling options that are not finite
// numbers: one message naming the file or the option, and status 255.
TEST_F(TrelvoOfflineQwen3AsrTest, RefusesBadTokenizersModelsAndOptions) {
  const std::string good = kModels + "tokenizer/";
  testing::TempDir no_merges, bad_json;
  testing::WriteTextFile(no_merges.File("vocab.json"), testing::ReadTextFile(good + "vocab.json"));
  testing::WriteTextFile(no_merges.File("tokenizer_config.json"), "{}");
  testing::WriteTextFile(bad_json.File("vocab.json"), "{\"a\": 1,");
  testing::WriteTextFile(bad_json.File("merges.txt"), "");
  testing::WriteTextFile(bad_json.File("tokenizer_config.json"), "{}");
  struct Case {
    std::vector<std::string> args;
    std::string decoder, tokenizer, message;
  };
  const std::string tokenizer = kModels + "tokenizer";
  const std::vector<Case> cases = {
      {{},
       "decoder.onnx",
       no_merges.path(),
       "'" + no_merges.path() +
           "/merges.txt' does not exist. Please check --qwen3-asr-tokenizer\n"},
      {{},
       "decoder.onnx",
       bad_json.path(),
       "Failed to parse vocab.json from: " + bad_json.path() + "\n"},
      {{},
       "decoder.onnx",
       kModels + "tokenizer-no-asr-text",
       "Failed to locate <asr_text> token id for qwen3-asr\n"},
      {{}, "decoder-int32-key.onnx", tokenizer, "Decoder past_key elem_type=6 not supported\n"},
      {{},
       "decoder-even-outputs.onnx",
       tokenizer,
       "Decoder model outputs mismatch: expected 1+2*num_layers, got 4\n"},
      {{},
       "decoder-batch0-logits.onnx",
       tokenizer,
       "ForwardLLM: the decoder '" + kModels +
           "decoder-batch0-logits.onnx' returned logits without scores: [0,35,275]\n"},
      // Refused before ONNX Runtime sees the file: with a mask cut to the cache length,
      // ONNX Runtime itself would abort the process.
      {{},
       "decoder-cache-2g-plus-1.onnx",
       tokenizer,
       "The model '" + kModels +
           "decoder-cache-2g-plus-1.onnx' declares a dimension of 2147483648 (axis 1) for its "
           "input 'past_key_0'; dimensions larger than 2147483647 are not supported\n"},
      {{},
       "decoder-sliced-mask-2g-plus-1.onnx",
       tokenizer,
       "The model '" + kModels +
           "decoder-sliced-mask-2g-plus-1.onnx' declares a dimension of 2147483648 (axis 1) for "
           "its input 'past_key_0'; dimensions larger than 2147483647 are not supported\n"},
      {{},
       "decoder-cache-2g.onnx",
       tokenizer,
       "The key/value cache of 2 layers of [1, 2147483647, 2, 4] for the decoder '" + kModels +
           "decoder-cache-2g.onnx' (2147483647 positions from its past_key dimension 1, "
           "274877906816 bytes) needs 1992864824416 bytes of memory to decode (with the decoder's "
           "working memory), but only "},
      {{"--qwen3-asr-max-total-len=2147483647"},
       "decoder-1-layer-dynamic.onnx",
       tokenizer,
       "The key/value cache of 1 layers of [1, 2147483647, 2, 4] for the decoder '" + kModels +
           "decoder-1-layer-dynamic.onnx' (2147483647 positions from --qwen3-asr-max-total-len, "
           "137438953408 bytes) needs 1855425871008 bytes of memory to decode (with the decoder's "
           "working memory), but only "},
      {{"--qwen3-asr-temperature=inf"},
       "decoder.onnx",
       tokenizer,
       "--qwen3-asr-temperature should be a finite number. Given: inf\n"},
      {{"--qwen3-asr-temperature=nan"},
       "decoder.onnx",
       tokenizer,
       "--qwen3-asr-temperature should be a finite number. Given: nan\n"},
      {{"--qwen3-asr-top-p=nan"},
       "decoder.onnx",
       tokenizer,
       "--qwen3-asr-top-p should be in [0.0, 1.0]. Given: nan\n"},
  };
  const std::string wave = Wave("a.wav", kOneTwoThree);
  for (const Case &c : cases) {
    const ProgramResult r = Run(c.args, {wave}, c.decoder, c.tokenizer);
    EXPECT_EQ(r.exit_status, 255) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message)) << r.err;
  }
}

// --debug prints the stages, and no metadata: the model files carry none that it reads.
TEST_F(TrelvoOfflineQwen3AsrTest, DebugPrintsTheStages) {
  const ProgramResult r = Run({"--debug=true"}, {Wave("a.wav", kOneTwoThree)});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("qwen3-asr: feat_frames=190 conv_frames=24 "
                               "expected_audio_tokens=25 valid_audio_tokens=24\n"));
  EXPECT_THAT(r.err, HasSubstr("qwen3-asr: audio_features shape=[1,20,3] abs_max=1.000000 "
                               "audio_token_len=20\n"));
  for (const char *step : {":InitConvFrontend:", ":InitEncoderSession:", ":InitDecoderSession:"}) {
    EXPECT_THAT(r.err, Not(HasSubstr(step))) << step;
  }
}

// Added tokens are read from keys of any number of digits.
TEST_F(TrelvoOfflineQwen3AsrTest, ReadsZeroPaddedAddedTokenKeys) {
  const std::string good = kModels + "tokenizer/";
  const nlohmann::json config =
      nlohmann::json::parse(testing::ReadTextFile(good + "tokenizer_config.json"));
  nlohmann::json padded = config;
  padded["added_tokens_decoder"] = nlohmann::json::object();
  for (const auto &[key, value] : config["added_tokens_decoder"].items()) {
    padded["added_tokens_decoder"][std::string(11 - key.size(), '0') + key] = value;
  }
  testing::TempDir dir;
  for (const char *f : {"vocab.json", "merges.txt"}) {
    testing::WriteTextFile(dir.File(f), testing::ReadTextFile(good + f));
  }
  testing::WriteTextFile(dir.File("tokenizer_config.json"), padded.dump());
  const ProgramResult r = Run({}, {Wave("a.wav", kOneTwoThree)}, "decoder.onnx", dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(Texts(r), ElementsAre("one two three"));
}

// Under an address-space limit: a huge --qwen3-asr-max-new-tokens reserves nothing in
// proportion; a cache of 1e6 positions decodes; one of 1e7, whose decode needs more than
// the limit allows (though the cache alone fits), is refused while loading, with the
// option and the bytes needed and available.
TEST_F(TrelvoOfflineQwen3AsrTest, CapacityIsBudgetedUnderAnAddressSpaceLimit) {
  constexpr int64_t kLimitKiB = 4 << 20;  // 4 GiB
  const std::vector<std::string> waves = {Wave("a.wav", kOneTwoThree), Wave("b.wav", kTwoOne)};
  const ProgramResult tokens =
      RunLimited(kLimitKiB, {"--qwen3-asr-max-new-tokens=2147483647"}, waves, "decoder.onnx");
  ASSERT_EQ(tokens.exit_status, 0) << tokens.err;
  EXPECT_THAT(Texts(tokens), ElementsAre("one two three", "two one"));

  const std::string decoder = "decoder-1-layer-dynamic.onnx";
  const ProgramResult million =
      RunLimited(kLimitKiB, {"--qwen3-asr-max-total-len=1000000"}, waves, decoder);
  ASSERT_EQ(million.exit_status, 0) << million.err;
  EXPECT_THAT(Texts(million), ElementsAre("one two three", "two one"));

  const ProgramResult ten_million =
      RunLimited(kLimitKiB, {"--qwen3-asr-max-total-len=10000000"}, waves, decoder);
  EXPECT_EQ(ten_million.exit_status, 255);
  EXPECT_EQ(ten_million.out, "");
  std::smatch m;
  const std::regex message(
      "The key/value cache of 1 layers of \\[1, 10000000, 2, 4\\] for the decoder '.*" + decoder +
      "' \\(10000000 positions from --qwen3-asr-max-total-len, 640000000 bytes\\) needs "
      "([0-9]+) bytes of memory to decode \\(with the decoder's working memory\\), but only "
      "([0-9]+) bytes are available\n");
  ASSERT_TRUE(std::regex_search(ten_million.err, m, message)) << ten_million.err;
  // What the limit leaves, not the machine's memory.
  EXPECT_GT(std::stoll(m[1]), std::stoll(m[2]));
  EXPECT_LT(std::stoll(m[2]), kLimitKiB * 1024);
  EXPECT_EQ(testing::LoggingFunction(ten_million.err, "The key/value cache of 1 layers"),
            "InitDecoderSession");
}

// A network that returns NaN scores: one warning for each file.
TEST_F(TrelvoOfflineQwen3AsrTest, WarnsOncePerFileOfScoresThatAreNotFinite) {
  const ProgramResult r =
      Run({}, {Wave("a.wav", kOneTwoThree), Wave("b.wav", kTwoOne)}, "decoder-nan-logits.onnx");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string warning =
      "The network returned scores that are not finite (NaN or infinity) for this stream";
  size_t count = 0;
  for (size_t pos = r.err.find(warning); pos != std::string::npos;
       pos = r.err.find(warning, pos + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 2u) << r.err;
  EXPECT_EQ(testing::LoggingFunction(r.err, warning), "GenerateText");
}

}  // namespace
}  // namespace trelvo
