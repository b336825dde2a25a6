/*
 * Tests OfflineTransducerModel against small test networks chosen by the file names in the config.
 * The tests cover integer tensor casting, metadata logging at load, decoder input construction,
 * encoder lengths of either integer type, joiner scores and run statistics. They also cover the
 * fatal exits for networks that break the expected inputs, outputs or metadata. Fatal paths use
 * death tests that expect exit code 255 and check the logged message.
 */
#include "csrc/offline-transducer-model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "csrc/offline-transducer-test-util.h"

namespace trelvo {
namespace {

using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

using testing::Tensor;
using testing::Values;

// The defaults name the well-formed test networks. Each test swaps in one faulty name where it
// needs one.
OfflineModelConfig Config(const std::string &encoder = "encoder",
                          const std::string &decoder = "decoder",
                          const std::string &joiner = "joiner") {
  return testing::TransducerConfig(encoder, decoder, joiner);
}

TEST(CastIntTensorTest, NarrowsWidensOrKeeps) {
  Ort::AllocatorWithDefaultOptions allocator;
  // 2^32 + 7 narrowed to int32 keeps only the low 32 bits, which give 7. The value -3 is kept as
  // it is.
  const Ort::Value narrow = CastIntTensor(Tensor<int64_t>({2}, {(int64_t{1} << 32) + 7, -3}),
                                          ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32, allocator);
  EXPECT_EQ(Values<int32_t>(narrow), (std::vector<int32_t>{7, -3}));  // the low 32 bits
  const Ort::Value wide = CastIntTensor(Tensor<int32_t>({1, 2}, {-5, 6}),
                                        ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, allocator);
  EXPECT_EQ(Values<int64_t>(wide), (std::vector<int64_t>{-5, 6}));
  EXPECT_THAT(wide.GetTensorTypeAndShapeInfo().GetShape(), ElementsAre(1, 2));

  // When the type already matches, the same tensor comes back without a copy, so its data pointer
  // is unchanged.
  Ort::Value same = Tensor<int64_t>({1}, {4});
  const int64_t *data = same.GetTensorData<int64_t>();
  EXPECT_EQ(CastIntTensor(std::move(same), ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, allocator)
                .GetTensorData<int64_t>(),
            data);
}

TEST(CastIntTensorTest, OtherTypesAreFatal) {
  Ort::AllocatorWithDefaultOptions allocator;
  // "Given 1" is the value of ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT in the ONNX element type
  // enumeration.
  EXPECT_EXIT(
      CastIntTensor(Tensor<float>({1}, {1}), ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32, allocator),
      ExitedWithCode(255), HasSubstr("Expected int32 or int64 source tensor. Given 1\n"));
  EXPECT_EXIT(
      CastIntTensor(Tensor<int32_t>({1}, {1}), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, allocator),
      ExitedWithCode(255), HasSubstr("Expected int32 or int64 target tensor. Given 1\n"));
  EXPECT_EXIT(ValidateIntTensorType(ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, "x input 1"),
              ExitedWithCode(255), HasSubstr("x input 1 should be int32 or int64. Given 1\n"));
}

TEST(OfflineTransducerModelTest, ReadsMetadataAndBuildsDecoderInput) {
  ::testing::internal::CaptureStderr();
  OfflineModelConfig config = Config();
  // With debug on, each Init step logs its network's metadata to stderr, which is captured here.
  config.debug = true;
  const OfflineTransducerModel model(config);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // One line per network under its Init step: heading, metadata, an empty line.
  EXPECT_THAT(log, ContainsRegex(":InitEncoder:[0-9]+ ---encoder---\nmodel_type=brantel2\n\n\n"));
  EXPECT_THAT(log, ContainsRegex(":InitDecoder:[0-9]+ ---decoder---\n(\\w+=\\w+\n){2}\n\n"));
  EXPECT_THAT(log, HasSubstr("context_size=2\n"));
  EXPECT_THAT(log, ContainsRegex(":InitJoiner:[0-9]+ ---joiner---\n\n\n"));
  EXPECT_EQ(model.VocabSize(), 7);
  EXPECT_EQ(model.ContextSize(), 2);

  // With context_size 2, only the last two tokens of each list are kept: {25, 7} from a and {-1,
  // 0} from b.
  const std::vector<int64_t> a = {-1, 0, 25, 7}, b = {-1, 0};
  const Ort::Value input = model.BuildDecoderInput({&a, &b});
  EXPECT_THAT(input.GetTensorTypeAndShapeInfo().GetShape(), ElementsAre(2, 2));
  EXPECT_EQ(Values<int64_t>(input), (std::vector<int64_t>{25, 7, -1, 0}));
}

// 10 feature frames of which the encoder keeps every fourth: lengths 10 and 5 give 3 and 2.
TEST(OfflineTransducerModelTest, EncoderLengthsOfEitherIntegerType) {
  // Runs once with an int64 length input and once with an int32 length input; the lengths come
  // back as int64 either way.
  for (const std::string encoder : {"encoder", "encoder-int32"}) {
    OfflineTransducerModel model(Config(encoder, "decoder-int32"));
    // 10 frames of 80 features give 3 encoder frames of 8 values, and 5 frames give 2.
    auto [out, lengths] = model.RunEncoder(Tensor<float>({2, 10, 80}, std::vector<float>(1600)),
                                           Tensor<int64_t>({2}, {10, 5}));
    EXPECT_THAT(out.GetTensorTypeAndShapeInfo().GetShape(), ElementsAre(2, 3, 8)) << encoder;
    EXPECT_EQ(Values<int64_t>(lengths), (std::vector<int64_t>{3, 2})) << encoder;

    // An int32 decoder takes the int64 context too.
    const Ort::Value decoder_out = model.RunDecoder(Tensor<int64_t>({2, 2}, {-1, 0, 0, 3}));
    EXPECT_THAT(decoder_out.GetTensorTypeAndShapeInfo().GetShape(), ElementsAre(2, 9));
    // Row 1 starts at offset 9, and its last token is 3, so entry 9 + 3 is the one lowered.
    EXPECT_EQ(decoder_out.GetTensorData<float>()[9 + 3], -1.0f);  // the last token, lowered
  }
}

// An encoder that counts its input frames, not the ones it gives, is not read past its
// output.
TEST(OfflineTransducerModelTest, EncoderLengthsAreClampedToTheFramesGiven) {
  // This encoder reports 10 for the first utterance, but only 3 output frames exist, so the length
  // is clamped to 3.
  OfflineTransducerModel model(Config("encoder-long-lengths"));
  auto [out, lengths] = model.RunEncoder(Tensor<float>({2, 10, 80}, std::vector<float>(1600)),
                                         Tensor<int64_t>({2}, {10, 2}));
  EXPECT_EQ(Values<int64_t>(lengths), (std::vector<int64_t>{3, 2}));
}

TEST(OfflineTransducerModelTest, JoinerScoresAndRunStats) {
  OfflineTransducerModel model(Config());
  // The expected scores show the test joiner adding the two inputs: at entry 3 it gives 2 - 0.5 =
  // 1.5.
  std::vector<float> enc(8, 0.0f), dec(9, 0.0f);
  enc[3] = 2;
  dec[3] = -0.5f;
  const Ort::Value logits = model.RunJoiner(Tensor<float>({1, 8}, enc), Tensor<float>({1, 9}, dec));
  EXPECT_EQ(Values<float>(logits), (std::vector<float>{0, 0, 0, 1.5f, 0, 0, 0}));
  model.RunDecoder(Tensor<int64_t>({1, 2}, {-1, 0}));
  // Only the decoder and the joiner ran; the encoder was never called.
  EXPECT_EQ(model.EncoderStats().runs, 0);
  EXPECT_EQ(model.DecoderStats().runs, 1);
  EXPECT_EQ(model.JoinerStats().runs, 1);
  EXPECT_GT(model.JoinerStats().seconds, 0);
}

// A joiner that declares no width is checked when it runs.
TEST(OfflineTransducerModelTest, JoinerOfAnotherWidthRaisesWhenItRuns) {
  // The joiner's width is left open, so loading passes. The mismatch is found by RunJoiner, which
  // throws instead of exiting.
  OfflineTransducerModel model(Config("encoder", "decoder", "joiner-dynamic-wide"));
  try {
    model.RunJoiner(Tensor<float>({1, 8}, std::vector<float>(8)),
                    Tensor<float>({1, 9}, std::vector<float>(9)));
    FAIL() << "no exception";
  } catch (const Ort::Exception &e) {
    EXPECT_THAT(e.what(), HasSubstr("joiner gives 8 scores per frame; vocab_size is 7"));
  }
}

// Each case names one faulty network and the part of the fatal message it must produce.
TEST(OfflineTransducerModelTest, ModelsThatBreakTheContractAreFatal) {
  const struct {
    OfflineModelConfig config;
    std::string message;
  } cases[] = {
      {Config("encoder-float-lengths"),
       "offline transducer encoder input 1 should be int32 or int64. Given 1\n"},
      {Config("encoder", "decoder-no-context-size"),
       "InitDecoder:"},  // lines of the decoder's set-up name that step
      {Config("encoder", "decoder-no-context-size"),
       "'context_size' does not exist in the metadata\n"},
      {Config("encoder", "decoder-context-size-0"),
       "vocab_size and context_size in the decoder metadata must be at least 1. Given "
       "vocab_size 7, context_size 0\n"},
      {Config("encoder", "decoder", "joiner-wide"),
       "The joiner gives 8 scores per frame but vocab_size in the decoder metadata is 7\n"},
      {Config("decoder", "decoder", "joiner"),
       "The transducer encoder has 1 inputs and 1 outputs; expected 2 inputs and at least 2 "
       "outputs\n"},
      {Config("encoder", "joiner", "joiner"),
       "The transducer decoder has 2 inputs and 1 outputs; expected 1 inputs and at least 1 "
       "outputs\n"},
  };
  // Each case runs in its own death test, so every fatal exit is checked on its own.
  for (const auto &c : cases) {
    EXPECT_EXIT(OfflineTransducerModel{c.config}, ExitedWithCode(255), HasSubstr(c.message))
        << c.message;
  }
}

}  // namespace
}  // namespace trelvo
