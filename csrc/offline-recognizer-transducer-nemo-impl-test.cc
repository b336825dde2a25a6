/*
 * Checks the NeMo transducer recognizer against small test models. It covers the feature settings
 * adapted to each model kind (RNN-T, TDT and GigaAM), the removal of a single leading space from
 * the text, and that hotwords are read only for modified_beam_search. Each test builds its own
 * recognizer from Config, so tests share nothing but the model directory.
 */
#include "csrc/offline-recognizer-transducer-nemo-impl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test-utils.h"

namespace trelvo {
namespace {

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/nemo-transducer-test-models/";

// Picks the encoder and joiner of one model variant by file stem; every variant shares
// decoder.onnx and tokens.txt, and one thread is used.
OfflineRecognizerConfig Config(const std::string &encoder, const std::string &joiner) {
  OfflineRecognizerConfig c;
  c.model_config.num_threads = 1;
  c.model_config.tokens = kModels + "tokens.txt";
  c.model_config.transducer.encoder_filename = kModels + encoder + ".onnx";
  c.model_config.transducer.decoder_filename = kModels + "decoder.onnx";
  c.model_config.transducer.joiner_filename = kModels + joiner + ".onnx";
  return c;
}

TEST(OfflineRecognizerTransducerNeMoImplTest, FeaturesFollowTheModel) {
  const FeatureExtractorConfig defaults;
  const FeatureExtractorConfig rnnt =
      OfflineRecognizerTransducerNeMoImpl(Config("rnnt-encoder", "rnnt-joiner"))
          .GetConfig()
          .feat_config;
  // RNN-T features: the normalization comes from the model metadata (empty here), low_freq and DC
  // offset removal are forced off, and librosa-style filters are on; fields PostInit leaves alone
  // keep their defaults.
  EXPECT_EQ(rnnt.feature_dim, 80);
  EXPECT_EQ(rnnt.normalize_type, "");
  EXPECT_EQ(rnnt.low_freq, 0);
  EXPECT_FALSE(rnnt.remove_dc_offset);
  EXPECT_TRUE(rnnt.is_librosa);
  EXPECT_EQ(rnnt.high_freq, defaults.high_freq);
  EXPECT_EQ(rnnt.window_type, defaults.window_type);

  // The metadata's feature dimension.
  EXPECT_EQ(OfflineRecognizerTransducerNeMoImpl(Config("tdt-encoder", "tdt-joiner"))
                .GetConfig()
                .feat_config.feature_dim,
            128);

  // GigaAM: 64 bins up to 8000 Hz with a Hann window, whatever "feat_dim" says.
  const FeatureExtractorConfig giga =
      OfflineRecognizerTransducerNeMoImpl(Config("giga-am-encoder", "giga-am-joiner"))
          .GetConfig()
          .feat_config;
  // GigaAM overrides both the defaults and the metadata dimension; is_librosa stays at its default
  // because only non-GigaAM models set it.
  EXPECT_EQ(giga.feature_dim, 64);
  EXPECT_EQ(giga.high_freq, 8000);
  EXPECT_EQ(giga.preemph_coeff, 0);
  EXPECT_EQ(giga.window_type, "hann");
  EXPECT_FALSE(giga.round_to_power_of_two);
  EXPECT_FALSE(giga.is_librosa);
}

TEST(OfflineRecognizerTransducerNeMoImplTest, OneLeadingBlankIsRemoved) {
  // "one" is the word-start mark alone: the text of "one two" starts with two blanks, of
  // which one is removed (the recognizer facade strips the rest).
  testing::TempDir dir;
  const std::string tokens = dir.File("tokens.txt");
  // Six symbols with <blk> last at id 5, so the table passes PostInit's checks against the RNN-T
  // model's vocabulary.
  testing::WriteTextFile(tokens,
                         "\xe2\x96\x81 0\n\xe2\x96\x81two 1\n\xe2\x96\x81three 2\n"
                         "\xe2\x96\x81"
                         "four 3\n\xe2\x96\x81"
                         "for 4\n<blk> 5\n");
  OfflineRecognizerConfig config = Config("rnnt-encoder", "rnnt-joiner");
  config.model_config.tokens = tokens;
  const OfflineRecognizerTransducerNeMoImpl recognizer(config);
  std::unique_ptr<OfflineStream> s = recognizer.CreateStream();
  const std::vector<float> samples =
      testing::ToneSequence(16000, {{0, 0.2f}, {1000, 0.3f}, {0, 0.2f}, {2000, 0.3f}, {0, 0.2f}});
  s->AcceptWaveform(16000, samples.data(), static_cast<int32_t>(samples.size()));
  OfflineStream *ss[] = {s.get()};
  recognizer.DecodeStreams(ss, 1);
  // Without the strip in SetResult the text would begin with two spaces.
  EXPECT_EQ(s->GetResult().text, " two");
}

TEST(OfflineRecognizerTransducerNeMoImplTest, GreedySearchLoadsNoHotwords) {
  OfflineRecognizerConfig config = Config("rnnt-encoder", "rnnt-joiner");
  // A path that cannot be opened; greedy search never reads it, so construction succeeds and
  // streams carry no context graph.
  config.hotwords_file = "/nonexistent/hotwords.txt";
  const OfflineRecognizerTransducerNeMoImpl greedy(config);
  EXPECT_EQ(greedy.CreateStream()->GetContextGraph(), nullptr);

  config.decoding_method = "modified_beam_search";
  // With beam search the same path is read in the constructor, and the failure is fatal with exit
  // code 255.
  EXPECT_EXIT(OfflineRecognizerTransducerNeMoImpl{config}, ::testing::ExitedWithCode(255),
              "Open hotwords file failed: '/nonexistent/hotwords.txt'");
}

}  // namespace
}  // namespace trelvo
