/*
 * Tests the CTC recognizer in two layers. The Convert tests need no model: Table parses tokens.txt
 * text from memory, and Decoded builds a decoder result by hand. The fixture tests construct
 * OfflineRecognizerCtcImpl over small test models. They check the feature settings each family
 * imposes, the Omnilingual raw-sample path, the blank-symbol and decoding-method checks, and an
 * empty decode call. The fixture points every recognizer at one shared token table with one
 * thread, and Tokens swaps in a table written to a temporary folder.
 */
#include "csrc/offline-recognizer-ctc-impl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::FloatEq;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/ctc-test-models/";

SymbolTable Table(const std::string &text) {
  std::istringstream is(text);
  return SymbolTable(is);
}

// The parameters are in the order tokens, timestamps, words, but the aggregate takes tokens,
// words, timestamps, so the body reorders them; words defaults to none.
OfflineCtcDecoderResult Decoded(std::vector<int64_t> tokens, std::vector<int32_t> timestamps,
                                std::vector<int32_t> words = {}) {
  return {std::move(tokens), std::move(words), std::move(timestamps)};
}

TEST(ConvertTest, SymbolsBecomeTextTokensAndTimestamps) {
  const SymbolTable table = Table("<blk> 0\n\xe2\x96\x81he 1\nllo 2\n\xe2\x96\x81world 3\n");
  // The frame length here is 10 ms × 4 = 0.04 s, so frames 0, 3 and 7 become 0, 0.12 and 0.28 s.
  // The concatenated text " hello world" loses its one leading blank.
  const OfflineRecognitionResult r = Convert(Decoded({1, 2, 3}, {0, 3, 7}, {5}), table, 10, 4);
  EXPECT_EQ(r.text, "hello world");  // one leading blank removed
  EXPECT_THAT(r.tokens, ElementsAre(" he", "llo", " world"));
  EXPECT_THAT(r.timestamps, ElementsAre(FloatEq(0.0f), FloatEq(0.12f), FloatEq(0.28f)));
  EXPECT_THAT(r.words, ElementsAre(5));
  // 20 ms frames without subsampling (the Omnilingual family).
  EXPECT_THAT(Convert(Decoded({2}, {3}), table, 20, 1).timestamps, ElementsAre(FloatEq(0.06f)));
}

TEST(ConvertTest, OnlyOneLeadingBlankIsRemoved) {
  const SymbolTable table = Table("<blk> 0\n\xe2\x96\x81 1\n\xe2\x96\x81x 2\n");
  // The two symbols join to two blanks before x; Convert erases only the first character, so one
  // blank stays.
  EXPECT_EQ(Convert(Decoded({1, 2}, {0, 1}), table, 10, 4).text, " x");
}

TEST(ConvertTest, SilenceAndEndOfSentenceAreSkipped) {
  const SymbolTable table = Table("<blk> 0\nSIL 1\na 2\n</s> 3\n");
  // SIL and </s> add neither text, token nor timestamp. The remaining timestamps keep their
  // original frame indices 1 and 3, so at 10 ms × 1 they are 0.01 and 0.03 s.
  const OfflineRecognitionResult r = Convert(Decoded({1, 2, 3, 2}, {0, 1, 2, 3}), table, 10, 1);
  EXPECT_EQ(r.text, "aa");
  EXPECT_THAT(r.tokens, ElementsAre("a", "a"));
  EXPECT_THAT(r.timestamps, ElementsAre(FloatEq(0.01f), FloatEq(0.03f)));
}

TEST(ConvertTest, SingleBytesOutsidePrintableAsciiShowAsHexTokens) {
  // A byte-fallback vocabulary: <0x00> ... <0xFF> as ids 1 ... 256.
  std::string text = "<blk> 0\n";
  for (int b = 0; b < 256; ++b) {
    char line[32];
    // Each byte b gets id b + 1, so id 0 stays free for the blank.
    std::snprintf(line, sizeof(line), "<0x%02X> %d\n", b, b + 1);
    text += line;
  }
  const SymbolTable table = Table(text);
  // The ids 0x20, 0xE5, 0x7F and 0x80 name the bytes 0x1F, 0xE4, 0x7E and 0x7F. The text holds the
  // raw bytes, while the tokens keep the hex form for every byte except the printable '~'.
  const OfflineRecognitionResult r =
      Convert(Decoded({0x1F + 1, 0xE4 + 1, 0x7E + 1, 0x7F + 1}, {0, 1, 2, 3}), table, 10, 1);
  EXPECT_EQ(r.text, "\x1f\xe4~\x7f");
  EXPECT_THAT(r.tokens, ElementsAre("<0x1F>", "<0xE4>", "~", "<0x7F>"));
}

TEST(ConvertTest, IdsMissingFromTheTableAreSkippedWithALogLine) {
  const SymbolTable table = Table("<blk> 0\na 1\n");
  ::testing::internal::CaptureStderr();
  // Id 7 is logged and dropped. The two a's keep their frames 0 and 2, which become 0 and 0.02 s.
  const OfflineRecognitionResult r = Convert(Decoded({1, 7, 1}, {0, 1, 2}), table, 10, 1);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("Token id 7 is not in tokens.txt"));
  EXPECT_EQ(r.text, "aa");
  EXPECT_THAT(r.timestamps, ElementsAre(FloatEq(0.0f), FloatEq(0.02f)));
}

class OfflineRecognizerCtcImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.model_config.tokens = kModels + "tokens.txt";
    config_.model_config.num_threads = 1;
  }
  // Writes a token table into the temporary folder and configures it.
  void Tokens(const std::string &text) {
    testing::WriteTextFile(dir_.File("tokens.txt"), text);
    config_.model_config.tokens = dir_.File("tokens.txt");
  }

  testing::TempDir dir_;
  OfflineRecognizerConfig config_;
};

// The feature settings a family's recognizer imposes, as one line.
std::string Summary(const FeatureExtractorConfig &f) {
  std::ostringstream os;
  // Booleans print as 0 or 1. An empty norm means the model reports no feature normalisation.
  os << "dim=" << f.feature_dim << " low=" << f.low_freq << " high=" << f.high_freq
     << " dither=" << f.dither << " samples=" << f.normalize_samples << " snip=" << f.snip_edges
     << " frame=" << f.frame_length_ms << " dc=" << f.remove_dc_offset
     << " preemph=" << f.preemph_coeff << " window=" << f.window_type << " librosa=" << f.is_librosa
     << " mfcc=" << f.is_mfcc << " ceps=" << f.num_ceps << " energy=" << f.use_energy
     << " norm=" << f.normalize_type;
  return os.str();
}

TEST_F(OfflineRecognizerCtcImplTest, EachFamilyImposesItsFeatureSettings) {
  // These are the fixture's settings untouched. The brantel and tdnn families are not listed in
  // ImposeFamilyFeatures, so they keep them.
  const std::string defaults =
      "dim=80 low=20 high=-400 dither=0 samples=1 snip=0 frame=25 dc=1 preemph=0.97 "
      "window=povey librosa=0 mfcc=0 ceps=13 energy=1 norm=";
  // Each case configures one family on a copy of the fixture config. The two NeMo models differ
  // because IsGigaAM selects the other branch, and norm comes from the model's own
  // FeatureNormalizationMethod.
  const std::vector<std::pair<std::function<void(OfflineModelConfig *)>, std::string>> cases = {
      {[](auto *m) { m->brantel_ctc.model = kModels + "brantel-ctc.onnx"; }, defaults},
      {[](auto *m) { m->tdnn.model = kModels + "tdnn-ctc.onnx"; }, defaults},
      {[](auto *m) { m->telespeech_ctc = kModels + "telespeech-ctc.onnx"; },
       "dim=40 low=40 high=-200 dither=0 samples=0 snip=1 frame=25 dc=1 preemph=0.97 "
       "window=povey librosa=0 mfcc=1 ceps=40 energy=0 norm=per_feature"},
      {[](auto *m) { m->nemo_ctc.model = kModels + "nemo-ctc-per-feature.onnx"; },
       "dim=80 low=0 high=0 dither=0 samples=1 snip=0 frame=25 dc=0 preemph=0.97 "
       "window=hann librosa=1 mfcc=0 ceps=13 energy=1 norm=per_feature"},
      {[](auto *m) { m->nemo_ctc.model = kModels + "nemo-ctc-giga-am.onnx"; },
       "dim=64 low=0 high=8000 dither=0 samples=1 snip=0 frame=25 dc=0 preemph=0 "
       "window=hann librosa=0 mfcc=0 ceps=13 energy=1 norm="},
      {[](auto *m) { m->dolphin.model = kModels + "dolphin.onnx"; },
       "dim=80 low=0 high=8000 dither=0 samples=1 snip=0 frame=31.25 dc=0 preemph=0 "
       "window=hann librosa=1 mfcc=0 ceps=13 energy=1 norm="},
      {[](auto *m) { m->wenet_ctc.model = kModels + "wenet-ctc.onnx"; },
       "dim=80 low=20 high=-400 dither=1 samples=0 snip=0 frame=25 dc=1 preemph=0.97 "
       "window=povey librosa=0 mfcc=0 ceps=13 energy=1 norm="},
      {[](auto *m) { m->medasr.model = kModels + "medasr-ctc.onnx"; },
       "dim=128 low=125 high=7500 dither=0 samples=1 snip=1 frame=25 dc=0 preemph=0 "
       "window=hanning librosa=0 mfcc=0 ceps=13 energy=1 norm="},
      {[](auto *m) { m->fire_red_asr_ctc.model = kModels + "fire-red-asr-ctc.onnx"; },
       "dim=80 low=20 high=0 dither=0 samples=0 snip=1 frame=25 dc=1 preemph=0.97 "
       "window=povey librosa=0 mfcc=0 ceps=13 energy=1 norm="},
  };
  for (const auto &[configure, expected] : cases) {
    OfflineRecognizerConfig config = config_;
    configure(&config.model_config);
    // Construction runs Init, which imposes the family's settings; GetConfig returns the config
    // with those settings in place.
    const OfflineRecognizerCtcImpl impl(config);
    EXPECT_EQ(Summary(impl.GetConfig().feat_config), expected);
  }
}

TEST_F(OfflineRecognizerCtcImplTest, OmnilingualStreamsHoldRawSamples) {
  config_.model_config.omnilingual.model = kModels + "omnilingual-ctc.onnx";
  const OfflineRecognizerCtcImpl impl(config_);
  auto stream = impl.CreateStream();
  const std::vector<float> samples(399, 0.1f);
  stream->AcceptWaveform(16000, samples.data(), 399);
  // An Omnilingual stream keeps raw samples, so its FeatureDim reports the sample count rather
  // than a mel dimension.
  EXPECT_EQ(stream->FeatureDim(), 399);
  // Too short to decode: an empty result and a log line, not a failure.
  OfflineStream *ss[] = {stream.get()};
  ::testing::internal::CaptureStderr();
  // DecodeStream needs at least 400 samples (25 ms at 16 kHz). With 399 it logs and stores an
  // empty result instead of running the network.
  impl.DecodeStreams(ss, 1);
  EXPECT_THAT(
      ::testing::internal::GetCapturedStderr(),
      ::testing::AllOf(HasSubstr(":DecodeStream:"),
                       HasSubstr("Input audio is too short for omnilingual ASR model: 399 samples "
                                 "(minimum required: 400 samples, 25.0 ms at 16 kHz)")));
  EXPECT_EQ(stream->GetResult().text, "");
  EXPECT_THAT(stream->GetResult().tokens, IsEmpty());
}

TEST_F(OfflineRecognizerCtcImplTest, TokenTableWithoutBlankIsAcceptedOnlyForOmnilingual) {
  Tokens("a 0\nb 1\nc 2\nd 3\n");
  OfflineRecognizerConfig config = config_;
  config.model_config.omnilingual.model = kModels + "omnilingual-ctc.onnx";
  // No <blk>, <eps> or <blank> is present, yet an Omnilingual model is accepted and decodes with
  // blank id 0.
  const OfflineRecognizerCtcImpl impl(config);  // blank id 0
  config_.model_config.nemo_ctc.model = kModels + "nemo-ctc.onnx";
  // Any other family without a blank symbol is fatal, and the process exits with code 255.
  EXPECT_EXIT(OfflineRecognizerCtcImpl{config_}, ExitedWithCode(255),
              "We expect that tokens.txt contains the symbol <blk> or <eps> or <blank> and its "
              "ID.");
}

TEST_F(OfflineRecognizerCtcImplTest, OnlyGreedySearchWithoutAGraph) {
  config_.model_config.nemo_ctc.model = kModels + "nemo-ctc.onnx";
  // Without ctc_fst_decoder_config.graph, only greedy_search passes Init.
  config_.decoding_method = "modified_beam_search";
  EXPECT_EXIT(OfflineRecognizerCtcImpl{config_}, ExitedWithCode(255),
              "Only greedy_search is supported at present. Given modified_beam_search");
}

TEST_F(OfflineRecognizerCtcImplTest, EmptyCallDecodesNothing) {
  config_.model_config.nemo_ctc.model = kModels + "nemo-ctc.onnx";
  const OfflineRecognizerCtcImpl impl(config_);
  // With n = 0 the null array must never be read; the test passes if this returns.
  impl.DecodeStreams(nullptr, 0);
}

}  // namespace
}  // namespace trelvo
