/*
 * Tests OfflineFireRedAsrModel against generated test models. The encoder metadata must be read
 * and logged, and missing or malformed metadata must end the process with a message located in
 * InitEncoder. Initial self-attention caches must be zeros sized by the request or by the
 * decoder's fixed length, and a cache too large must be refused while loading. Encoder and decoder
 * runs must give the expected shapes and hand back their pass-through inputs unchanged.
 */
#include "csrc/offline-fire-red-asr-model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "csrc/arg-max.h"
#include "csrc/onnx-utils.h"

namespace trelvo {
namespace {

using ::testing::ContainsRegex;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/fire-red-asr-test-models/";
// The geometry, metadata and ids of the generated models.
constexpr int64_t kLayers = 2, kHeads = 2, kHeadDim = 3, kSlots = 16, kVocab = 10;
constexpr int32_t kMaxLen = 64, kSos = 6, kEos = 7;

// Defaults to the normal encoder and decoder. debug turns on the metadata logging that the first
// test inspects.
OfflineModelConfig Config(const std::string &encoder = "encoder",
                          const std::string &decoder = "decoder", bool debug = false) {
  OfflineModelConfig c;
  c.num_threads = 1;
  c.debug = debug;
  c.fire_red_asr.encoder = kModels + encoder + ".onnx";
  c.fire_red_asr.decoder = kModels + decoder + ".onnx";
  return c;
}

std::vector<int64_t> Shape(const Ort::Value &v) { return v.GetTensorTypeAndShapeInfo().GetShape(); }

// Copies every element of a float tensor so that whole tensors can be compared with matchers.
std::vector<float> Floats(const Ort::Value &v) {
  const float *p = v.GetTensorData<float>();
  return {p, p + v.GetTensorTypeAndShapeInfo().GetElementCount()};
}

TEST(OfflineFireRedAsrModelTest, ReadsTheEncoderMetadata) {
  ::testing::internal::CaptureStderr();
  OfflineFireRedAsrModel model(Config("encoder", "decoder", true));
  // The pattern requires a ---encoder--- header logged from InitEncoder, then key=value lines
  // including num_head=2, closed by a blank line.
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ContainsRegex(":InitEncoder:[0-9]+ ---encoder---\n(.*=.*\n)*num_head=2\n(.*\n)*\n"));
  const OfflineFireRedAsrModelMetaData &m = model.GetModelMetadata();
  EXPECT_EQ(m.sos, kSos);
  EXPECT_EQ(m.eos, kEos);
  EXPECT_EQ(m.max_len, kMaxLen);
  EXPECT_EQ(m.num_decoder_layers, kLayers);
  EXPECT_EQ(m.num_head, kHeads);
  EXPECT_EQ(m.head_dim, kHeadDim);
  // 80 entries, one per feature bin of the 80-bin features.
  EXPECT_EQ(m.cmvn.mean, std::vector<float>(80, 20.0f));
  EXPECT_EQ(m.cmvn.inv_stddev, std::vector<float>(80, 0.25f));
}

TEST(OfflineFireRedAsrModelTest, RefusesMissingOrInvalidMetadata) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"encoder-no-max-len", "'max_len' does not exist in the metadata\n"},
      {"encoder-bad-sos", "Invalid value -1 for 'sos'\n"},
      {"encoder-no-cmvn-mean", "cmvn_mean does not exist in the metadata\n"},
      {"encoder-bad-cmvn-value", "Invalid value '0\\.25,x' for 'cmvn_inv_stddev'\n"},
      {"encoder-empty-cmvn", "Incorrect cmvn\\. mean size: 0, inv_stddev size: 0\n"},
      {"encoder-unequal-cmvn", "Incorrect cmvn\\. mean size: 80, inv_stddev size: 79\n"},
  };
  for (const auto &[encoder, message] : cases) {
    // Braces build a temporary object, so the constructor runs inside the death test. Each case
    // must exit with 255 and print its message located in InitEncoder.
    EXPECT_EXIT(OfflineFireRedAsrModel{Config(encoder)}, ExitedWithCode(255),
                ":InitEncoder:[0-9]+ " + message)
        << encoder;
  }
}

// The requested length within (0, max_len] when the decoder leaves the cache length
// open; the decoder's own length when it declares one.
TEST(OfflineFireRedAsrModelTest, InitialCachesAreZerosOfTheRightLength) {
  OfflineFireRedAsrModel open(Config());
  OfflineFireRedAsrModel fixed(Config("encoder", "decoder-fixed-100"));
  // Each case lists the request, the expected open length and the expected fixed length. Requests
  // of 0, -1 and 1000 lie outside (0, 64] and get max_len 64, while the fixed decoder always gives
  // 100.
  const std::vector<std::array<int32_t, 3>> cases = {
      {40, 40, 100}, {64, 64, 100}, {0, kMaxLen, 100}, {-1, kMaxLen, 100}, {1000, kMaxLen, 100}};
  for (const auto &[n, open_length, fixed_length] : cases) {
    auto [k, v] = open.GetInitialKvCache(n);
    // Shape [layers, batch 1, length, heads, head_dim].
    EXPECT_THAT(Shape(k), ElementsAre(kLayers, 1, open_length, kHeads, kHeadDim)) << n;
    EXPECT_THAT(Shape(v), ElementsAre(kLayers, 1, open_length, kHeads, kHeadDim)) << n;
    EXPECT_THAT(Floats(k), Each(0.0f));
    EXPECT_THAT(Floats(v), Each(0.0f));
    EXPECT_THAT(Shape(fixed.GetInitialKvCache(n).first),
                ElementsAre(kLayers, 1, fixed_length, kHeads, kHeadDim))
        << n;
  }
}

// What is bounded is the longest cache an utterance is given (max_len / 2 + 4 positions
// with an open length), not max_len: at 20480 values per position, max_len 6545 gives
// 3276 positions and loads, 6546 gives 3277 and is refused. max_len 0 gives no position.
TEST(OfflineFireRedAsrModelTest, BoundsTheLongestCacheAnUtteranceIsGiven) {
  for (const int32_t max_len : {5000, 6545}) {
    OfflineFireRedAsrModel model(
        Config("encoder-large-max-len-" + std::to_string(max_len), "decoder-large"));
    EXPECT_EQ(model.GetModelMetadata().max_len, max_len);
  }
  // 6546 / 2 + 4 = 3277 positions, and 16 x 3277 x 20 x 64 = 67112960 exceeds 67108864. 6545 gives
  // 3276 positions and 67092480 values, which is allowed.
  EXPECT_EXIT(OfflineFireRedAsrModel{Config("encoder-large-max-len-6546", "decoder-large")},
              ExitedWithCode(255),
              ":InitDecoder:[0-9]+ The self-attention caches of num_decoder_layers x \\(max_len "
              "/ 2 \\+ 4\\) x num_head x head_dim = 16 x 3277 x 20 x 64 values are too large "
              "\\(at most 67108864\\)\n");

  OfflineFireRedAsrModel empty(Config("encoder-max-len-0"));
  EXPECT_EQ(empty.GetModelMetadata().max_len, 0);
  // max_len 0 still loads, and its cache has a zero-length position axis.
  EXPECT_THAT(Shape(empty.GetInitialKvCache(FireRedAsrCacheLength(0, 0)).first),
              ElementsAre(kLayers, 1, 0, kHeads, kHeadDim));
}

// A decoder step returns the logits, the written self-attention caches, and the
// cross-attention caches and offset it was given.
TEST(OfflineFireRedAsrModelTest, DecoderHandsBackItsLastThreeInputs) {
  OfflineFireRedAsrModel model(Config());
  // Normalised features holding tone 1 (bin 27 of the generated encoder) in 50 frames.
  std::vector<float> features(50 * 80, -3.0f);
  // Bin 27 is raised on every frame while the others stay at -3.
  for (int32_t t = 0; t < 50; ++t) features[t * 80 + 27] = 2.0f;
  int64_t length = 50;
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  const std::array<int64_t, 3> shape = {1, 50, 80};
  const int64_t one = 1;
  auto [cross_k, cross_v] = model.ForwardEncoder(
      Ort::Value::CreateTensor(memory, features.data(), features.size(), shape.data(), 3),
      Ort::Value::CreateTensor(memory, &length, 1, &one, 1));
  EXPECT_THAT(Shape(cross_k), ElementsAre(kLayers, 1, kSlots, kHeads * kHeadDim));
  // -1 is tone 1 negated, in the first slot of layer 0 of the value cache.
  EXPECT_EQ(Floats(cross_v)[0], -1.0f);

  auto [self_k, self_v] = model.GetInitialKvCache(10);
  int64_t token = kSos, offset = 0;
  const std::array<int64_t, 2> token_shape = {1, 1};
  // The raw pointers are saved before the caches move, so the test can check that the decoder
  // returns the same buffers.
  const void *k = cross_k.GetTensorRawData();
  const void *v = cross_v.GetTensorRawData();
  auto [logits, new_k, new_v, same_k, same_v, same_offset] = model.ForwardDecoder(
      Ort::Value::CreateTensor(memory, &token, 1, token_shape.data(), 2), std::move(self_k),
      std::move(self_v), std::move(cross_k), std::move(cross_v),
      Ort::Value::CreateTensor(memory, &offset, 1, &one, 1));
  EXPECT_EQ(ArgMax(logits.GetTensorData<float>(), kVocab), 2);  // "一"
  EXPECT_THAT(Shape(new_k), ElementsAre(kLayers, 1, 10, kHeads, kHeadDim));
  // The step at offset 0 writes sos into the first key-cache entry.
  EXPECT_EQ(Floats(new_k)[0], kSos);
  EXPECT_EQ(same_k.GetTensorRawData(), k);
  EXPECT_EQ(same_v.GetTensorRawData(), v);
  // The returned offset is the caller's own buffer, not a copy.
  EXPECT_EQ(same_offset.GetTensorData<int64_t>(), &offset);
}

}  // namespace
}  // namespace trelvo
