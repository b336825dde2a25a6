/*
 * Checks OfflineTransducerNeMoModel on the generated plain, TDT and other test models. It covers
 * the metadata the model reads, the batch size each network fixes, exact outputs of the encoder,
 * decoder and joiner on known inputs, the fatal exits for mismatched or invalid models, and the
 * debug listing. Every model is loaded from the generated directory on one thread, and tensors
 * wrap local vectors without copying them.
 */
#include "csrc/offline-transducer-nemo-model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace trelvo {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/nemo-transducer-test-models/";

// debug makes the model print its metadata to stderr, as the last test reads back.
OfflineModelConfig Config(const std::string &encoder, const std::string &joiner, bool debug = false,
                          const std::string &decoder = "decoder") {
  OfflineModelConfig c;
  c.num_threads = 1;
  c.debug = debug;
  c.transducer.encoder_filename = kModels + encoder + ".onnx";
  c.transducer.decoder_filename = kModels + decoder + ".onnx";
  c.transducer.joiner_filename = kModels + joiner + ".onnx";
  return c;
}

// Copies the tensor's floats so they can be matched as a vector.
std::vector<float> Values(const Ort::Value &v) {
  const float *p = v.GetTensorData<float>();
  return {p, p + v.GetTensorTypeAndShapeInfo().GetElementCount()};
}

std::vector<int64_t> Shape(const Ort::Value &v) { return v.GetTensorTypeAndShapeInfo().GetShape(); }

TEST(OfflineTransducerNeMoModelTest, ReadsTheMetadataOfEachKind) {
  const OfflineTransducerNeMoModel rnnt(Config("rnnt-encoder", "rnnt-joiner"));
  EXPECT_EQ(rnnt.VocabSize(), 6);  // five tokens in the metadata, plus the blank
  // For a plain model the joiner width equals the vocabulary size.
  EXPECT_EQ(rnnt.JoinerWidth(), 6);
  EXPECT_EQ(rnnt.SubsamplingFactor(), 4);
  EXPECT_EQ(rnnt.FeatureNormalizationMethod(), "");  // "NA"
  EXPECT_EQ(rnnt.FeatureDim(), 80);
  EXPECT_FALSE(rnnt.IsTDT());
  EXPECT_FALSE(rnnt.IsGigaAM());

  const OfflineTransducerNeMoModel tdt(Config("tdt-encoder", "tdt-joiner"));
  EXPECT_TRUE(tdt.IsTDT());  // "tdt" inside the checkpoint name of the url
  // For TDT the width is the vocabulary plus the durations: 6 + 5 = 11, matching num_durations in
  // the debug listing. A one-duration joiner likewise gives 6 + 1 = 7.
  EXPECT_EQ(tdt.JoinerWidth(), 11);
  EXPECT_EQ(tdt.FeatureDim(), 128);
  // One duration is enough for greedy search.
  EXPECT_EQ(
      OfflineTransducerNeMoModel(Config("tdt-encoder", "tdt-joiner-one-duration")).JoinerWidth(),
      7);

  EXPECT_TRUE(OfflineTransducerNeMoModel(Config("giga-am-encoder", "giga-am-joiner")).IsGigaAM());

  const OfflineTransducerNeMoModel plain(Config("rnnt-encoder-no-optional", "rnnt-joiner"));
  EXPECT_EQ(plain.FeatureNormalizationMethod(), "");
  // An encoder without these metadata entries reports an empty normalization and -1 for the
  // feature dimension.
  EXPECT_EQ(plain.FeatureDim(), -1);
}

TEST(OfflineTransducerNeMoModelTest, ReadsTheBatchSizeTheNetworksFix) {
  // kAny is what a network reports when it does not fix its batch size. The cases fix the batch on
  // neither network, on both, or on one only, so each network is read on its own.
  constexpr int64_t kAny = std::numeric_limits<int64_t>::max();
  const struct {
    std::string decoder, joiner;
    int64_t decoder_rows, joiner_rows;
  } cases[] = {
      {"decoder", "rnnt-joiner", kAny, kAny},
      {"decoder-batch1", "rnnt-joiner-batch1", 1, 1},
      {"decoder-batch1", "rnnt-joiner", 1, kAny},
      {"decoder", "rnnt-joiner-batch1", kAny, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.decoder + " " + c.joiner);
    const OfflineTransducerNeMoModel model(Config("rnnt-encoder", c.joiner, false, c.decoder));
    EXPECT_EQ(model.MaxDecoderRows(), c.decoder_rows);
    EXPECT_EQ(model.MaxJoinerRows(), c.joiner_rows);
  }
}

TEST(OfflineTransducerNeMoModelTest, RunsTheThreeNetworks) {
  const OfflineTransducerNeMoModel model(Config("rnnt-encoder", "rnnt-joiner"));
  const auto cpu = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);

  // Encoder: channels-first features of 10 frames give 3 frames of every 4th.
  std::vector<float> x(80 * 10);
  // A ramp of values makes each output value show which input position it came from.
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i);
  std::array<int64_t, 3> shape = {1, 80, 10};
  int64_t length = 10;
  const int64_t one = 1;
  std::vector<Ort::Value> out =
      model.RunEncoder(Ort::Value::CreateTensor<float>(cpu, x.data(), x.size(), shape.data(), 3),
                       Ort::Value::CreateTensor<int64_t>(cpu, &length, 1, &one, 1));
  EXPECT_THAT(Shape(out[0]), ElementsAre(1, 80, 3));
  // Features are channels-first, so channel 0 holds 0 to 9. Keeping frames 0, 4 and 8 gives 3
  // frames, and position 1 of the output is x[4] = 4.
  EXPECT_EQ(Values(out[0])[1], 4.0f);
  EXPECT_EQ(out[1].GetTensorData<int64_t>()[0], 3);

  // Decoder: zero states of [layers, 1, hidden]; the output is the token's one-hot vector.
  std::vector<Ort::Value> states = model.GetDecoderInitStates();
  ASSERT_EQ(states.size(), 2u);
  // The initial states are [layers, 1, hidden] = [2, 1, 8], all zero.
  EXPECT_THAT(Shape(states[0]), ElementsAre(2, 1, 8));
  EXPECT_THAT(Values(states[1]), Each(0.0f));
  int32_t token = 2;
  int32_t token_length = 1;
  const std::array<int64_t, 2> target_shape = {1, 1};
  auto [decoder_out, next] = model.RunDecoder(
      Ort::Value::CreateTensor<int32_t>(cpu, &token, 1, target_shape.data(), 2),
      Ort::Value::CreateTensor<int32_t>(cpu, &token_length, 1, &one, 1), std::move(states));
  // The one-hot vector is 6 wide, with its 1 at the token, 2.
  EXPECT_THAT(Values(decoder_out), ElementsAre(0, 0, 1, 0, 0, 0));
  ASSERT_EQ(next.size(), 2u);
  EXPECT_THAT(Shape(next[1]), ElementsAre(2, 1, 8));

  // Joiner: silence scores the blank (-3) above every token, "three" pushed down by 100.
  std::vector<float> frame(80, -15.0f);
  const std::array<int64_t, 3> frame_shape = {1, 80, 1};
  const Ort::Value scores = model.RunJoiner(
      Ort::Value::CreateTensor<float>(cpu, frame.data(), frame.size(), frame_shape.data(), 3),
      std::move(decoder_out));
  EXPECT_THAT(Shape(scores), ElementsAre(1, 1, 1, 6));
  // Scores have shape [1, 1, 1, 6]. The previous token, 2, is pushed to -115, "for" sits 0.25
  // below the other tokens, and the blank, the last entry, scores -3.
  EXPECT_THAT(Values(scores), ElementsAre(-15, -15, -115, -15, -15.25f, -3));
}

TEST(OfflineTransducerNeMoModelTest, ModelsThatDoNotFitAreFatal) {
  const struct {
    std::string encoder, joiner, message;
  } cases[] = {
      {"rnnt-encoder-no-vocab", "rnnt-joiner", "'vocab_size' does not exist in the metadata"},
      {"rnnt-encoder-bad-layers", "rnnt-joiner", "Invalid value -1 for 'pred_rnn_layers'"},
      {"rnnt-encoder-negative-feat-dim", "rnnt-joiner", "Invalid value -3 for 'feat_dim'"},
      {"rnnt-encoder", "tdt-joiner", "InitJoiner:.*vocab_size: 6 != output_size: 11"},
      {"tdt-encoder", "rnnt-joiner", "It is not a TDT model!"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.encoder + " " + c.joiner);
    // Each constructor runs in a child process that must exit with code 255 and a message matching
    // the case.
    EXPECT_EXIT(OfflineTransducerNeMoModel(Config(c.encoder, c.joiner)), ExitedWithCode(255),
                c.message);
  }
}

TEST(OfflineTransducerNeMoModelTest, DebugListsTheMetadataAndTheDurations) {
  ::testing::internal::CaptureStderr();
  const OfflineTransducerNeMoModel model(Config("tdt-encoder", "tdt-joiner", true));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("---encoder---\n"));
  EXPECT_THAT(err, HasSubstr("url=https://example.org/models/parakeet-tdt-0.6b-v2.nemo"));
  // The TDT model lists 6 tokens and 5 durations, which give JoinerWidth 11.
  EXPECT_THAT(err, HasSubstr("TDT model. vocab_size: 6, num_durations: 5"));
}

}  // namespace
}  // namespace trelvo
