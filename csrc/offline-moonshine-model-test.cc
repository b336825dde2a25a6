/*
 * Tests the Moonshine v1 and v2 model wrappers against small generated models whose geometry and
 * token ids are the constants below. Inputs keeps the buffers that the input tensors point into
 * alive for the whole test. Each test feeds a two-tone signal, runs the networks in order, and
 * reads tokens as the argmax of the logits. The tests check state order and shapes, v2 cache reuse
 * and its encoder mask, and the fatal exits for decoders without a usable cache.
 */
#include "csrc/offline-moonshine-model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "csrc/arg-max.h"
#include "csrc/offline-moonshine-model-v2.h"
#include "csrc/onnx-utils.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/moonshine-test-models/";
// The geometry and ids of the generated models.
constexpr int64_t kHeads = 2, kHeadDim = 3, kSlots = 16, kVocab = 8;
// kOne and kTwo are what the models emit for the two tones, and kQuestion is what they emit when
// states arrive misordered.
constexpr int32_t kOne = 3, kTwo = 4, kQuestion = 6;
// One and two: slots 0 and 1 hold tones 1 and 2.
const testing::Tones kOneTwo = {{0, 0.2f}, {1000, 0.3f}, {0, 0.2f}, {2000, 0.3f}, {0, 0.2f}};

OfflineModelConfig V1Config() {
  OfflineModelConfig c;
  c.num_threads = 1;
  c.moonshine.preprocessor = kModels + "preprocess.onnx";
  c.moonshine.encoder = kModels + "encode.onnx";
  c.moonshine.uncached_decoder = kModels + "uncached-decode.onnx";
  c.moonshine.cached_decoder = kModels + "cached-decode.onnx";
  return c;
}

// The defaults give the encoder that declares an attention mask and the merged decoder with a
// cache. `debug` makes InitDecoder log the layout it derived.
OfflineModelConfig V2Config(const std::string &encoder = "encoder-mask",
                            const std::string &decoder = "merged-decoder", bool debug = false) {
  OfflineModelConfig c;
  c.num_threads = 1;
  c.debug = debug;
  c.moonshine.encoder = kModels + encoder + ".onnx";
  c.moonshine.merged_decoder = kModels + decoder + ".onnx";
  return c;
}

std::vector<int64_t> Shape(const Ort::Value &v) { return v.GetTensorTypeAndShapeInfo().GetShape(); }

// Checks that the logits are [1, 1, kVocab] before taking the index of the largest value.
int32_t Token(const Ort::Value &logits) {
  EXPECT_THAT(Shape(logits), ElementsAre(1, 1, kVocab));
  return ArgMax(logits.GetTensorData<float>(), kVocab);
}

// Owns the values that its tensors view.
class Inputs {
 public:
  // Each Inputs serves one samples tensor at a time: the tensor views samples_, and the next call
  // replaces it.
  Ort::Value Samples(const testing::Tones &tones) {
    samples_ = testing::ToneSequence(16000, tones);
    const std::array<int64_t, 2> shape = {1, static_cast<int64_t>(samples_.size())};
    return Ort::Value::CreateTensor(memory_, samples_.data(), samples_.size(), shape.data(),
                                    shape.size());
  }
  // Each scalar takes its own 8-byte slot of values_, so one Inputs holds up to 16 scalars. An
  // int32 uses the first 4 bytes of its slot.
  template <typename T>
  Ort::Value Scalar(T value, std::vector<int64_t> shape) {
    auto *p = reinterpret_cast<T *>(&values_[next_++]);
    *p = value;
    return Ort::Value::CreateTensor(memory_, p, 1, shape.data(), shape.size());
  }

 private:
  Ort::MemoryInfo memory_ = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  std::vector<float> samples_;
  std::array<int64_t, 16> values_{};
  size_t next_ = 0;
};

// The four networks in turn; the states leave the uncached decoder and reach the cached
// one in declared order: per layer self-attention key and value, cross-attention key and
// value.
TEST(OfflineMoonshineModelTest, StatesPassFromDecoderToDecoderInDeclaredOrder) {
  OfflineMoonshineModel model(V1Config());
  Inputs in;
  Ort::Value features = model.ForwardPreprocessor(in.Samples(kOneTwo));
  const int64_t num_frames = Shape(features)[1];
  // 1.2 s at 16000 Hz is 19200 samples, and 19200 / 384 gives 50 frames.
  EXPECT_EQ(num_frames, 1.2 * 16000 / 384);
  Ort::Value encoder_out = model.ForwardEncoder(
      std::move(features), in.Scalar<int32_t>(static_cast<int32_t>(num_frames), {1}));
  EXPECT_THAT(Shape(encoder_out), ElementsAre(1, num_frames, kSlots));

  // Token 1 starts decoding with sequence length 1.
  auto [logits, states] = model.ForwardUnCachedDecoder(
      in.Scalar<int32_t>(1, {1, 1}), in.Scalar<int32_t>(1, {1}), View(&encoder_out));
  EXPECT_EQ(Token(logits), kOne);
  ASSERT_EQ(states.size(), 8u);
  for (size_t i = 0; i < states.size(); ++i) {
    // Within each layer's four states, the self-attention pair holds the one position fed so far,
    // and the cross-attention pair holds kSlots positions.
    const int64_t length = i % 4 < 2 ? 1 : kSlots;
    EXPECT_THAT(Shape(states[i]), ElementsAre(1, kHeads, length, kHeadDim)) << i;
  }
  EXPECT_EQ(states[4].GetTensorData<float>()[0], 2.0f);  // layer 1's key holds token 1 x 2

  // These are views, so swapping layer 0's self-attention key and value leaves `states` intact for
  // the correct run below. The misordered run must predict kQuestion instead of kTwo.
  std::vector<Ort::Value> swapped;
  for (Ort::Value &v : states) swapped.push_back(View(&v));
  std::swap(swapped[0], swapped[1]);
  auto [wrong, unused] =
      model.ForwardCachedDecoder(in.Scalar<int32_t>(kOne, {1, 1}), in.Scalar<int32_t>(2, {1}),
                                 View(&encoder_out), std::move(swapped));
  EXPECT_EQ(Token(wrong), kQuestion);

  // The second step feeds kOne with sequence length 2.
  auto [next, next_states] =
      model.ForwardCachedDecoder(in.Scalar<int32_t>(kOne, {1, 1}), in.Scalar<int32_t>(2, {1}),
                                 View(&encoder_out), std::move(states));
  EXPECT_EQ(Token(next), kTwo);
  EXPECT_EQ(next_states.size(), 8u);
}

TEST(OfflineMoonshineModelV2Test, CacheLayoutComesFromTheDecoderInputs) {
  // Both decoders share one cache geometry and differ only in whether they declare an encoder
  // attention mask.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"merged-decoder", "need attention mask: 1\n"},
      {"merged-decoder-no-mask", "need attention mask: 0\n"},
  };
  for (const auto &[decoder, mask] : cases) {
    ::testing::internal::CaptureStderr();
    // Debug is on, so InitDecoder logs its four layout lines to stderr in the order the regex
    // expects.
    OfflineMoonshineModelV2 model(V2Config("encoder", decoder, true));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, ContainsRegex(":InitDecoder:[0-9]+ " + mask +
                                   ".*:InitDecoder:[0-9]+ "
                                   "num_head: 2\n.*:InitDecoder:[0-9]+ head_dim: 3\n.*"
                                   ":InitDecoder:[0-9]+ num_layers: 2\n"))
        << decoder;
    EXPECT_EQ(model.NumLayers(), 2);
    const std::vector<Ort::Value> cache = model.GetInitialKvCache();
    ASSERT_EQ(cache.size(), 8u);
    // The initial cache is empty along axis 2, so the first step has no past positions.
    for (const Ort::Value &v : cache) EXPECT_THAT(Shape(v), ElementsAre(1, kHeads, 0, kHeadDim));
  }
}

TEST(OfflineMoonshineModelV2Test, RefusesDecodersWithoutAUsableCache) {
  struct Case {
    std::string decoder, message;
  };
  // no-cache declares 4 inputs, which gives (4 - 3) / 4 or (4 - 4) / 4, both 0 layers. few-outputs
  // declares 8 outputs, one short of 1 + 4 x 2 = 9. The last two trip the rank and fixed-size
  // checks.
  const std::vector<Case> cases = {
      {"merged-decoder-no-cache",
       ":InitDecoder:[0-9]+ The decoder declares 4 inputs: no layer of 4 key_values cache "
       "inputs\n"},
      {"merged-decoder-few-outputs",
       ":InitDecoder:[0-9]+ The decoder declares 8 outputs; expected the logits and 4 cache "
       "entries for each of its 2 layers\n"},
      {"merged-decoder-3d-cache",
       ":InitDecoder:[0-9]+ The shape for past_key_values\\.0\\.decoder\\.key should be 4-d\\. "
       "Given: 3-d\n"},
      {"merged-decoder-dynamic-heads",
       ":InitDecoder:[0-9]+ Expect fixed sizes for axes 1 \\(num_head\\) and 3 \\(head_dim\\) of "
       "the key_values inputs\\. Given: -1, -1\n"},
  };
  for (const Case &c : cases) {
    // Each case must end the process with exit code 255 and the given message; EXPECT_EXIT runs it
    // in a child process.
    EXPECT_EXIT(OfflineMoonshineModelV2(V2Config("encoder", c.decoder)), ExitedWithCode(255),
                c.message)
        << c.decoder;
  }
}

// The first step computes every cache entry; later steps replace only the self-attention
// entries and keep the cross-attention ones as they are.
TEST(OfflineMoonshineModelV2Test, CrossAttentionEntriesAreKeptAfterTheFirstStep) {
  OfflineMoonshineModelV2 model(V2Config());
  Inputs in;
  Ort::Value encoder_out = model.ForwardEncoder(in.Samples(kOneTwo));
  EXPECT_THAT(Shape(encoder_out), ElementsAre(1, 1.2 * 16000 / 384, kSlots));

  // Starting from the empty cache, entry 2 has length 0, so use_cache_branch is false and all four
  // entries of each layer are replaced.
  auto [logits, cache] = model.ForwardDecoder(in.Scalar<int64_t>(1, {1, 1}), View(&encoder_out),
                                              model.GetInitialKvCache());
  EXPECT_EQ(Token(logits), kOne);
  ASSERT_EQ(cache.size(), 8u);
  EXPECT_THAT(Shape(cache[0]), ElementsAre(1, kHeads, 1, kHeadDim));
  EXPECT_THAT(Shape(cache[2]), ElementsAre(1, kHeads, kSlots, kHeadDim));
  // Layer 1's cross-attention key buffer is recorded so the next step can show that it is kept,
  // not replaced.
  const void *cross_key = cache[6].GetTensorRawData();

  // Entry 2 now has length kSlots = 16 > 1, so this step replaces only the self-attention entries.
  auto [next, next_cache] =
      model.ForwardDecoder(in.Scalar<int64_t>(kOne, {1, 1}), View(&encoder_out), std::move(cache));
  EXPECT_EQ(Token(next), kTwo);
  // Layer 1's self-attention key has grown to two positions: token 1 and kOne.
  EXPECT_THAT(Shape(next_cache[4]), ElementsAre(1, kHeads, 2, kHeadDim));
  EXPECT_EQ(next_cache[6].GetTensorRawData(), cross_key);
  // The decoder's own cross-attention outputs of a cached step are zeros: had they been
  // taken, slot 0 would read no tone.
  EXPECT_EQ(next_cache[6].GetTensorData<float>()[0], 2.0f);
}

// An encoder that declares an attention mask gets one of ones and computes what the
// encoder without it computes.
TEST(OfflineMoonshineModelV2Test, EncoderMaskIsAllOnes) {
  // Two separate Inputs are used because each holds only one samples tensor.
  OfflineMoonshineModelV2 with_mask(V2Config("encoder-mask"));
  OfflineMoonshineModelV2 without(V2Config("encoder"));
  Inputs a, b;
  Ort::Value x = with_mask.ForwardEncoder(a.Samples(kOneTwo));
  Ort::Value y = without.ForwardEncoder(b.Samples(kOneTwo));
  const size_t n = x.GetTensorTypeAndShapeInfo().GetElementCount();
  ASSERT_EQ(n, y.GetTensorTypeAndShapeInfo().GetElementCount());
  const std::vector<float> xs(x.GetTensorData<float>(), x.GetTensorData<float>() + n);
  const std::vector<float> ys(y.GetTensorData<float>(), y.GetTensorData<float>() + n);
  EXPECT_EQ(xs, ys);
  EXPECT_EQ(xs[1], 2.0f);  // slot 1: the second tone
}

}  // namespace
}  // namespace trelvo
