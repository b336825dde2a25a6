/*
 * Tests OfflineCanaryModel against small generated ONNX models: how it reads the encoder metadata,
 * the initial decoder states, its refusal of models that do not fit, its encoder outputs, how
 * decoder states grow, and its debug output. The helpers build configs from model file names,
 * feature tensors whose values encode the frame and feature index so an output can be traced back
 * to its input frame, and (token, position) tensors. Models that do not fit are tried in death
 * tests, because the constructor ends the process with exit code 255 instead of returning.
 */
#include "csrc/offline-canary-model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "csrc/onnx-utils.h"

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

// The trailing slash lets Config append a bare model name followed by ".onnx".
const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/canary-test-models/";
// The geometry of the generated models.
constexpr int64_t kFeatDim = 128, kEncDim = 8, kSlots = 16, kVocab = 29, kHidden = 4;
// Ids of the generated tokens.txt.
constexpr int32_t kEos = 1, kHmm = 16;

// Names are model file names without ".onnx". One thread is used throughout.
OfflineModelConfig Config(const std::string &encoder = "encoder",
                          const std::string &decoder = "decoder", bool debug = false) {
  OfflineModelConfig c;
  c.num_threads = 1;
  c.debug = debug;
  c.canary.encoder = kModels + encoder + ".onnx";
  c.canary.decoder = kModels + decoder + ".onnx";
  return c;
}

std::vector<int64_t> Shape(const Ort::Value &v) { return v.GetTensorTypeAndShapeInfo().GetShape(); }

// Copies every element of the tensor, so it is only valid for float tensors.
std::vector<float> Floats(const Ort::Value &v) {
  const float *p = v.GetTensorData<float>();
  return {p, p + v.GetTensorTypeAndShapeInfo().GetElementCount()};
}

// Features [1, T, 128] with value t * 1000 + c at frame t, feature c, and their length.
std::pair<Ort::Value, Ort::Value> Features(int64_t num_frames) {
  Ort::AllocatorWithDefaultOptions allocator;
  const std::array<int64_t, 3> shape = {1, num_frames, kFeatDim};
  Ort::Value x = Ort::Value::CreateTensor<float>(allocator, shape.data(), shape.size());
  float *p = x.GetTensorMutableData<float>();
  for (int64_t t = 0; t < num_frames; ++t) {
    // Frame-major layout, so frame t starts at t * 128. For example, frame 2, feature 3 holds
    // 2003, which lets an encoder output be matched to the input frame it came from.
    for (int64_t c = 0; c < kFeatDim; ++c) p[t * kFeatDim + c] = static_cast<float>(t * 1000 + c);
  }
  const std::array<int64_t, 1> length_shape = {1};
  Ort::Value length =
      Ort::Value::CreateTensor<int64_t>(allocator, length_shape.data(), length_shape.size());
  *length.GetTensorMutableData<int64_t>() = num_frames;
  return {std::move(x), std::move(length)};
}

// int32 [1, 2] holding (token id, position), the layout that ForwardDecoder takes.
Ort::Value Token(int32_t token, int32_t position) {
  Ort::AllocatorWithDefaultOptions allocator;
  const std::array<int64_t, 2> shape = {1, 2};
  Ort::Value v = Ort::Value::CreateTensor<int32_t>(allocator, shape.data(), shape.size());
  v.GetTensorMutableData<int32_t>()[0] = token;
  v.GetTensorMutableData<int32_t>()[1] = position;
  return v;
}

// The features and their length are moved into the encoder run.
std::vector<Ort::Value> Encode(OfflineCanaryModel *model, int64_t num_frames) {
  auto [x, length] = Features(num_frames);
  return model->ForwardEncoder(std::move(x), std::move(length));
}

// The default model declares every key. lang2id stays empty because only the recognizer fills it.
TEST(OfflineCanaryModelTest, ReadsTheEncoderMetadata) {
  const OfflineCanaryModel model(Config());
  const OfflineCanaryModelMetaData &m = model.GetModelMetadata();
  EXPECT_EQ(m.vocab_size, kVocab);
  EXPECT_EQ(m.subsampling_factor, 4);
  EXPECT_EQ(m.feat_dim, kFeatDim);
  EXPECT_EQ(m.num_decoder_layers, 2);
  EXPECT_EQ(m.decoder_hidden_size, kHidden);
  EXPECT_EQ(m.normalize_type, "per_feature");
  EXPECT_TRUE(m.lang2id.empty());

  // A leading plus sign and enclosing double quotes are part of the number format.
  for (const char *encoder : {"encoder-vocab-plus", "encoder-vocab-quoted"}) {
    // Both variants store 29 in a differently formatted string, and both must parse to the same
    // vocabulary size.
    EXPECT_EQ(OfflineCanaryModel(Config(encoder)).GetModelMetadata().vocab_size, kVocab) << encoder;
  }
}

TEST(OfflineCanaryModelTest, InitialStatesFollowTheLayersAndHiddenSize) {
  struct Case {
    std::string encoder, decoder;
    size_t num_states;
    int64_t hidden;
  };
  // When the encoder lacks the layer and hidden-size keys, the struct defaults of 6 and 1024
  // apply. Zero layers gives zero states.
  const std::vector<Case> cases = {
      {"encoder", "decoder", 2, kHidden},
      {"encoder-default-layers", "decoder-6-layers", 6, 1024},  // keys absent: 6, 1024
      {"encoder-0-layers", "decoder-0-layers", 0, kHidden},
  };
  for (const Case &c : cases) {
    const OfflineCanaryModel model(Config(c.encoder, c.decoder));
    const std::vector<Ort::Value> states = model.GetInitialDecoderStates();
    ASSERT_EQ(states.size(), c.num_states) << c.encoder;
    for (const Ort::Value &s : states) {
      // Each state starts with an empty time axis. Every decoder call adds one row to it.
      EXPECT_THAT(Shape(s), ElementsAre(1, 0, c.hidden)) << c.encoder;
    }
  }
}

TEST(OfflineCanaryModelTest, RefusesModelsThatDoNotFit) {
  struct Case {
    std::string encoder, decoder, message;
  };
  // The patterns are regular expressions matched against stderr. Some include the ":InitEncoder:"
  // or ":InitDecoder:" tag and a line number. For the layer mismatches the expected input count is
  // layers + 3: 3 layers need 6 inputs, but the 2-layer decoder has 5, and 2 layers need 5, but
  // the 6-layer decoder has 9.
  const std::vector<Case> cases = {
      {"encoder-type-blank", "decoder",
       ":InitEncoder:[0-9]+ Expected model type 'EncDecMultiTaskModel'\\. Given: "
       "'EncDecMultiTaskModel '\n"},
      {"encoder-type-lower", "decoder",
       "Expected model type 'EncDecMultiTaskModel'\\. Given: 'encdecmultitaskmodel'\n"},
      {"encoder-no-type", "decoder",
       ":InitEncoder:[0-9]+ 'model_type' does not exist in the metadata\n"},
      {"encoder-vocab-negative", "decoder",
       ":InitEncoder:[0-9]+ Invalid value -3 for 'vocab_size'\n"},
      {"encoder-vocab-text", "decoder", "Invalid value -1 for 'vocab_size'\n"},
      {"encoder-two-outputs", "decoder",
       ":InitEncoder:[0-9]+ Expect 3 encoder outputs\\. Given: 2\n"},
      {"encoder-3-layers", "decoder",
       ":InitDecoder:[0-9]+ Expect 6 decoder inputs for 3 decoder layers\\. Given: 5\n"},
      {"encoder", "decoder-6-layers", "Expect 5 decoder inputs for 2 decoder layers\\. Given: 9\n"},
      {"encoder", "decoder-int64-scores",
       ":InitDecoder:[0-9]+ Expect element type 1 \\(float32\\) for decoder output 0\\. Given: "
       "7\n"},
  };
  for (const Case &c : cases) {
    // EXPECT_EXIT builds the model in a child process, so the fatal exit does not end the test
    // binary.
    EXPECT_EXIT(OfflineCanaryModel(Config(c.encoder, c.decoder)), ExitedWithCode(255), c.message)
        << c.encoder << " " << c.decoder;
  }
}

// Every output comes back; the frame axis of output 0 follows the input (4-fold
// subsampling, rounded up).
TEST(OfflineCanaryModelTest, EncoderReturnsEveryOutput) {
  OfflineCanaryModel model(Config());
  for (const auto &[frames, subsampled] :
       std::vector<std::pair<int64_t, int64_t>>{{97, 25}, {100, 25}, {101, 26}, {1, 1}}) {
    const std::vector<Ort::Value> out = Encode(&model, frames);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_THAT(Shape(out[0]), ElementsAre(1, subsampled, kEncDim)) << frames;
    EXPECT_EQ(out[1].GetTensorData<int64_t>()[0], subsampled);
    EXPECT_THAT(Shape(out[2]), ElementsAre(1, kSlots, 4));
    // With 97 frames, output frame 24 comes from input frame 96, so feature 3 reads 96 * 1000 + 3
    // = 96003, the same as 24 * 4000 + 3.
    EXPECT_EQ(Floats(out[0])[(subsampled - 1) * kEncDim + 3], (subsampled - 1) * 4000 + 3.0f)
        << frames;  // frame 4 * (subsampled - 1), feature 3
  }
}

// The decoder network's contract: each call appends one row to every state and gives the
// scores of the next token.
TEST(OfflineCanaryModelTest, DecoderStatesGrowByOneRowPerCall) {
  OfflineCanaryModel model(Config());
  // 40 frames subsample to the 10 encoder frames that the last check expects.
  std::vector<Ort::Value> enc = Encode(&model, 40);
  auto [scores, states] = model.ForwardDecoder(Token(5, 0), model.GetInitialDecoderStates(),
                                               View(&enc[0]), View(&enc[2]));
  ASSERT_THAT(Shape(scores), ElementsAre(1, 1, kVocab));
  const std::vector<float> s = Floats(scores);
  EXPECT_EQ(s[kEos], 2.0f);
  EXPECT_EQ(s[kHmm], 1.0f);
  ASSERT_EQ(states.size(), 2u);
  // After one call each state holds one row of kHidden = 4 values.
  EXPECT_THAT(Floats(states[1]), ElementsAre(10, 0, 0, 0));

  auto [scores2, states2] =
      model.ForwardDecoder(Token(7, 1), std::move(states), View(&enc[0]), View(&enc[2]));
  ASSERT_EQ(states2.size(), 2u);
  // State 0 holds one row per call, in call order: (5, 0) from the first token and (7, 1) from the
  // second.
  EXPECT_THAT(Floats(states2[0]), ElementsAre(5, 0, 0, 0, 7, 1, 0, 0));
  EXPECT_THAT(Shape(states2[1]), ElementsAre(1, 2, kHidden));
  EXPECT_EQ(Shape(enc[0])[1], 10);  // the views left the encoder outputs in place
}

// Without decoder layers the decoder takes the token and the two encoder outputs only.
TEST(OfflineCanaryModelTest, NoLayersNoStates) {
  // With zero layers the decoder takes just the token and the two encoder outputs, three inputs.
  OfflineCanaryModel model(Config("encoder-0-layers", "decoder-0-layers"));
  std::vector<Ort::Value> enc = Encode(&model, 12);
  auto [scores, states] = model.ForwardDecoder(Token(5, 0), model.GetInitialDecoderStates(),
                                               View(&enc[0]), View(&enc[2]));
  EXPECT_THAT(Shape(scores), ElementsAre(1, 1, kVocab));
  EXPECT_TRUE(states.empty());
}

TEST(OfflineCanaryModelTest, DebugPrintsTheEncoderMetadata) {
  ::testing::internal::CaptureStderr();
  // The debug flag makes InitEncoder log every metadata entry under its heading before any check
  // runs.
  const OfflineCanaryModel model(Config("encoder", "decoder", true));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::ContainsRegex(":InitEncoder:[0-9]+ ---encoder---\n"));
  for (const char *line : {"\nmodel_type=EncDecMultiTaskModel\n", "\nvocab_size=29\n",
                           "\nsubsampling_factor=4\n", "\nnormalize_type=per_feature\n"}) {
    EXPECT_THAT(err, HasSubstr(line));
  }
}

}  // namespace
}  // namespace trelvo
