/*
 * Tests OfflineQwen3ASRModel against small generated ONNX models. It covers where the cache
 * capacity comes from and how decoder runs plus ApplyKvDeltaInplace fill the key/value cache. It
 * also covers how rows past the capacity are dropped, the conv front end and encoder with their
 * mask, and the CPU fallback of a CUDA provider. Finally it checks the fatal errors for mismatched
 * models and tensors. The helpers feed ids through ForwardLLM and then write the returned deltas
 * at the same positions, the order a caller has to keep so the next run sees earlier tokens. Death
 * tests expect exit code 255 and the logged message.
 */
#include "csrc/offline-qwen3-asr-model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "csrc/onnx-utils.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

// The directory comes from a compile definition, so the tests only find models in a build that
// sets it.
const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/qwen3-asr-test-models/";
// The generated decoders: heads x head_dim per position, a static capacity of 256, and
// layer l storing id + 1 + 1000 l in its key rows (the negation in its value rows).
constexpr int64_t kHeads = 2, kHeadDim = 4, kStaticLen = 256;

// Each model name gets the directory and ".onnx" added. max_total_len only matters for decoders
// whose cache length is dynamic.
OfflineModelConfig Config(const std::string &decoder = "decoder", int32_t max_total_len = 512,
                          const std::string &conv = "conv_frontend",
                          const std::string &encoder = "encoder",
                          const std::string &provider = "cpu") {
  OfflineModelConfig c;
  c.num_threads = 1;
  c.provider = provider;
  c.qwen3_asr.conv_frontend = kModels + conv + ".onnx";
  c.qwen3_asr.encoder = kModels + encoder + ".onnx";
  c.qwen3_asr.decoder = kModels + decoder + ".onnx";
  c.qwen3_asr.max_total_len = max_total_len;
  return c;
}

std::vector<int64_t> Shape(const Ort::Value &v) { return v.GetTensorTypeAndShapeInfo().GetShape(); }

// Element i of a float32, float16 or uint16 tensor.
float At(const Ort::Value &v, int64_t i) {
  // Any type other than float32 is read as 16-bit half bits, so a float16 or uint16 cache is
  // decoded the same way.
  const auto type = v.GetTensorTypeAndShapeInfo().GetElementType();
  if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return v.GetTensorData<float>()[i];
  return HalfToFloat(static_cast<const uint16_t *>(v.GetTensorRawData())[i]);
}

// The first value of each cache row (position).
std::vector<float> Rows(const Ort::Value &cache, int64_t n) {
  std::vector<float> rows;
  // Row p starts at element p × heads × head_dim of a [1, capacity, heads, head_dim] tensor. For
  // example, row 3 starts at element 24.
  for (int64_t p = 0; p < n; ++p) rows.push_back(At(cache, p * kHeads * kHeadDim));
  return rows;
}

// Allocates with the default allocator and copies `values` in. The vector must hold exactly the
// product of `shape`; for example, {1, 2, 3} needs 6 values.
template <typename T>
Ort::Value Tensor(std::vector<T> values, const std::vector<int64_t> &shape) {
  Ort::AllocatorWithDefaultOptions allocator;
  Ort::Value v = Ort::Value::CreateTensor<T>(allocator, shape.data(), shape.size());
  std::copy(values.begin(), values.end(), v.GetTensorMutableData<T>());
  return v;
}

// Consecutive positions starting at `first`: Positions(3, 2) gives {3, 4}.
Ort::Value Positions(int64_t first, int64_t n) {
  std::vector<int64_t> p(n);
  for (int64_t i = 0; i < n; ++i) p[i] = first + i;
  return Tensor(p, {n});
}

// Audio features [1, 2, 3]: tone 1, then nothing.
Ort::Value Audio() { return Tensor<float>({1, 0, 0, 0, 0, 0}, {1, 2, 3}); }

// One decoder run of `ids` from position `first`, with the cache updated.
Ort::Value Decode(const OfflineQwen3ASRModel &model, const std::vector<int64_t> &ids, int64_t first,
                  KvCache *cache) {
  // Every token gets attention mask 1. The deltas come back with one key/value pair per cache
  // layer, each with one row per fed token.
  const auto n = static_cast<int64_t>(ids.size());
  Ort::Value positions = Positions(first, n);
  auto [logits, deltas] = model.ForwardLLM(
      Tensor(ids, {1, n}), Audio(), Tensor(std::vector<int64_t>(n, 1), {1, n}), &positions, cache);
  EXPECT_EQ(deltas.size(), cache->size());
  for (const auto &[k, v] : deltas) {
    EXPECT_THAT(Shape(k), ElementsAre(1, n, kHeads, kHeadDim));
    EXPECT_THAT(Shape(v), ElementsAre(1, n, kHeads, kHeadDim));
  }
  // Writing the deltas at the same positions is what lets the next Decode call see these tokens.
  model.ApplyKvDeltaInplace(cache, deltas, positions);
  // A structured binding is not moved implicitly on return, and Ort::Value is move-only, so the
  // std::move is required.
  return std::move(logits);
}

// The static decoder declares 256 positions, so both 512 and 100 are ignored. The dynamic one
// declares none and takes the option's 100.
TEST(OfflineQwen3ASRModelTest, CapacityFromTheDecoderElseFromTheOption) {
  EXPECT_EQ(OfflineQwen3ASRModel(Config("decoder", 512)).MaxTotalLen(), kStaticLen);
  EXPECT_EQ(OfflineQwen3ASRModel(Config("decoder", 100)).MaxTotalLen(), kStaticLen);
  EXPECT_EQ(OfflineQwen3ASRModel(Config("decoder-1-layer-dynamic", 100)).MaxTotalLen(), 100);
}

// Every decoder keeps the rows of the tokens fed so far in its cache types, layer by
// layer; positions after them stay zero.
TEST(OfflineQwen3ASRModelTest, CacheHoldsTheRowsOfEveryRun) {
  // Each decoder name is paired with the number of layers its cache must have.
  const std::vector<std::pair<std::string, size_t>> decoders = {
      {"decoder", 2}, {"decoder-1-layer-dynamic", 1}, {"decoder-fp16", 2}, {"decoder-mixed", 2}};
  for (const auto &[name, layers] : decoders) {
    // A capacity of 64 only takes effect for the dynamic decoder; the others keep their declared
    // 256.
    const OfflineQwen3ASRModel model(Config(name, 64));
    KvCache cache = model.CreateEmptyKVCache();
    ASSERT_EQ(cache.size(), layers) << name;
    const int64_t capacity = model.MaxTotalLen();
    for (const auto &[k, v] : cache) {
      EXPECT_THAT(Shape(k), ElementsAre(1, capacity, kHeads, kHeadDim)) << name;
      EXPECT_THAT(Rows(v, capacity), ::testing::Each(0.0f)) << name;
    }
    // Three ids at positions 0 to 2 give one row of logits per token.
    const Ort::Value logits = Decode(model, {5, 6, 7}, 0, &cache);
    EXPECT_EQ(Shape(logits)[1], 3) << name;
    // Id 9 goes to position 3, right after the first run's rows.
    Decode(model, {9}, 3, &cache);
    for (size_t l = 0; l < layers; ++l) {
      // Worked numbers: layer 0 stores ids 5, 6, 7 and 9 as keys 6, 7, 8 and 10, and layer 1
      // stores them as 1006, 1007, 1008 and 1010. Position 4 was never fed, so it stays 0.
      const float o = 1000.0f * l;
      EXPECT_THAT(Rows(cache[l].first, 5), ElementsAre(6 + o, 7 + o, 8 + o, 10 + o, 0)) << name;
      EXPECT_THAT(Rows(cache[l].second, 5), ElementsAre(-6 - o, -7 - o, -8 - o, -10 - o, 0))
          << name;
    }
  }
}

// Rows that do not fit are dropped with a log line; the shorter of the delta and the
// position list decides how many rows are written.
TEST(OfflineQwen3ASRModelTest, WritesOnlyTheRowsThatFit) {
  const OfflineQwen3ASRModel model(Config("decoder-1-layer-dynamic", 16));
  // Every element of delta row r equals 1 + r, because i / 8 is integer division. For example, i =
  // 9 lies in row 1 and holds 2.
  const auto deltas = [](int64_t rows) {
    std::vector<float> values(rows * kHeads * kHeadDim);
    for (size_t i = 0; i < values.size(); ++i) values[i] = 1.0f + i / (kHeads * kHeadDim);
    KvDeltas d;
    d.emplace_back(Tensor(values, {1, rows, kHeads, kHeadDim}),
                   Tensor(values, {1, rows, kHeads, kHeadDim}));
    return d;
  };
  struct Case {
    int64_t pos0, positions, delta_rows;
    std::vector<float> rows;  // the cache afterwards
    bool warns;
  };
  // With capacity 16: from 12, six positions fit only rows 12 to 15, which receive 1 to 4. From 16
  // nothing fits. Two positions with five delta rows write two rows at 2 and 3. Three positions
  // with two delta rows write rows 0 and 1. Only the first two cases exceed the capacity and warn.
  const std::vector<Case> cases = {
      {12, 6, 6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, true},
      {16, 1, 1, std::vector<float>(16, 0.0f), true},
      {2, 2, 5, {0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {0, 3, 2, {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
  };
  for (const Case &c : cases) {
    KvCache cache = model.CreateEmptyKVCache();
    ::testing::internal::CaptureStderr();
    model.ApplyKvDeltaInplace(&cache, deltas(c.delta_rows), Positions(c.pos0, c.positions));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(Rows(cache[0].first, 16), ::testing::ElementsAreArray(c.rows)) << c.pos0;
    EXPECT_THAT(Rows(cache[0].second, 16), ::testing::ElementsAreArray(c.rows)) << c.pos0;
    // The warning names pos0 and the number of positions, not the number of delta rows, so the
    // third case (2 + 2) stays quiet.
    EXPECT_EQ(err.find("pos0+S exceeds max_total_len_ (" + std::to_string(c.pos0) + " + " +
                       std::to_string(c.positions) + " > 16), clamping S") != std::string::npos,
              c.warns)
        << err;
  }
}

TEST(OfflineQwen3ASRModelTest, FrontEndAndEncoderFollowTheMask) {
  // Uses the default static decoder, although only the conv front end and encoder run here.
  const OfflineQwen3ASRModel model(Config());
  // 20 frames: the 2000 Hz bin of the mel scale (71) loud in all but the last 4; groups of
  // 8 frames become one output frame (the last one from 4).
  std::vector<float> features(20 * 128, -1.0f);
  for (int t = 0; t < 16; ++t) features[t * 128 + 71] = 2.0f;
  // 20 frames yield 3 output frames: 8, 8 and the last 4.
  Ort::Value conv = model.ForwardConvFrontend(Tensor(features, {1, 20, 128}));
  ASSERT_THAT(Shape(conv), ElementsAre(1, 3, 3));
  const Ort::Value audio =
      model.ForwardEncoder(std::move(conv), Tensor(std::vector<bool>{true, false, true}, {1, 3}));
  ASSERT_THAT(Shape(audio), ElementsAre(1, 3, 3));
  const float *a = audio.GetTensorData<float>();
  // Only frame 0 keeps the tone, as [0, 1, 0]. Frame 1 is zero because it is masked, and frame 2
  // is zero because it comes from the four quiet frames.
  EXPECT_THAT(std::vector<float>(a, a + 9), ElementsAre(0, 1, 0, 0, 0, 0, 0, 0, 0));
}

// This build has no CUDA: a CUDA provider falls back to the CPU, and the runs must not
// bind device memory then.
TEST(OfflineQwen3ASRModelTest, CudaFallbackRunsOnTheCpu) {
  testing::TempDir dir;
  testing::WriteTextFile(dir.File("cuda.cfg"), "device_id=0\n");
  for (const std::string &provider : {std::string("cuda"), "CUDA:" + dir.File("cuda.cfg")}) {
    const OfflineQwen3ASRModel model(Config("decoder", 512, "conv_frontend", "encoder", provider));
    EXPECT_FALSE(model.UseCuda()) << provider;
    KvCache cache = model.CreateEmptyKVCache();
    // Decoding must still work on the CPU: id 5 lands at row 0 as 6, and row 1 stays 0.
    Decode(model, {5}, 0, &cache);
    EXPECT_THAT(Rows(cache[0].first, 2), ElementsAre(6, 0)) << provider;
  }
}

TEST(OfflineQwen3ASRModelDeathTest, RefusesModelsThatDoNotFit) {
  struct Case {
    OfflineModelConfig config;
    std::string message;
  };
  // Each generated model breaks one load-time rule. For example, a 2-layer decoder needs 4 + 2 × 2
  // = 8 inputs but declares 7, and one declares 4 outputs, an even count. Element types 6 and 7
  // are ONNX int32 and int64. A dynamic decoder with option 0 has no capacity.
  const std::vector<Case> cases = {
      {Config("decoder", 512, "conv_frontend-2-inputs"),
       "conv_frontend must have exactly 1 input, got 2\n"},
      {Config("decoder", 512, "conv_frontend", "encoder-1-input"),
       "encoder must have exactly 2 inputs, got 1\n"},
      {Config("decoder-missing-input"),
       "Decoder model inputs mismatch: expected 8 (=4+2*num_layers) got 7\n"},
      {Config("decoder-even-outputs"),
       "Decoder model outputs mismatch: expected 1+2*num_layers, got 4\n"},
      {Config("decoder-int32-key"), "Decoder past_key elem_type=6 not supported\n"},
      {Config("decoder-int64-logits"),
       "Decoder logits must be float32 or float16, got elem_type=7\n"},
      {Config("decoder-1-layer-dynamic", 0),
       "Failed to determine max_total_len (past_key dim1 is dynamic or invalid; set "
       "--qwen3-asr-max-total-len)\n"},
  };
  for (const Case &c : cases) {
    // EXPECT_EXIT constructs the model in a child process, because a failed check ends the
    // process.
    EXPECT_EXIT(OfflineQwen3ASRModel{c.config}, ExitedWithCode(255), HasSubstr(c.message));
  }
}

TEST(OfflineQwen3ASRModelDeathTest, RefusesBadTensors) {
  // Uses the 2-layer static decoder with capacity 256.
  const OfflineQwen3ASRModel model(Config("decoder", 512));
  KvCache cache = model.CreateEmptyKVCache();
  const auto delta = [](int64_t rows, int64_t heads) {
    return Tensor(std::vector<float>(rows * heads * kHeadDim), {1, rows, heads, kHeadDim});
  };
  const auto deltas = [&delta](int64_t key_rows, int64_t value_rows, int64_t heads) {
    KvDeltas d;
    // One key/value pair for each of the decoder's 2 layers.
    for (int l = 0; l < 2; ++l) d.emplace_back(delta(key_rows, heads), delta(value_rows, heads));
    return d;
  };
  // Positions must be 1-D int64, and element type 6 (int32) is refused before any row is written.
  EXPECT_EXIT(model.ApplyKvDeltaInplace(&cache, deltas(1, 1, kHeads), Tensor<int32_t>({0}, {1})),
              ExitedWithCode(255), HasSubstr("cache_position must be int64, got 6\n"));
  EXPECT_EXIT(model.ApplyKvDeltaInplace(&cache, deltas(1, 1, kHeads), Tensor<int64_t>({0}, {1, 1})),
              ExitedWithCode(255), HasSubstr("cache_position must be 1-D, got 2-D\n"));
  EXPECT_EXIT(model.ApplyKvDeltaInplace(&cache, deltas(1, 1, kHeads), Positions(-1, 1)),
              ExitedWithCode(255), HasSubstr("pos0 < 0 (-1)\n"));
  // Three heads against the cache's two makes the delta shape mismatch.
  EXPECT_EXIT(model.ApplyKvDeltaInplace(&cache, deltas(1, 1, 3), Positions(0, 1)),
              ExitedWithCode(255), HasSubstr("ApplyKvDeltaInplace: delta shape mismatch\n"));
  EXPECT_EXIT(model.ApplyKvDeltaInplace(&cache, deltas(2, 1, kHeads), Positions(0, 1)),
              ExitedWithCode(255),
              HasSubstr("ApplyKvDeltaInplace: delta key/value seq len mismatch: 2 vs 1\n"));
  // A null cache is reported as a cache of size 0.
  EXPECT_EXIT(model.ApplyKvDeltaInplace(nullptr, deltas(1, 1, kHeads), Positions(0, 1)),
              ExitedWithCode(255),
              HasSubstr("ApplyKvDeltaInplace: invalid kv sizes: cache=0 delta=2\n"));
  // A cache shorter than the capacity would be written past its end.
  KvCache short_cache;
  for (int l = 0; l < 2; ++l) short_cache.emplace_back(delta(8, kHeads), delta(8, kHeads));
  // Position 7 fits in the 8 rows, but the cache must have the full capacity of 256 rows, so it is
  // refused anyway.
  EXPECT_EXIT(model.ApplyKvDeltaInplace(&short_cache, deltas(1, 1, kHeads), Positions(7, 1)),
              ExitedWithCode(255),
              HasSubstr("ApplyKvDeltaInplace: cache shape differs from [B, 256, H, D]\n"));

  KvCache one_layer;
  // The layer count is checked before anything runs, so the one moved-out layer is enough to reach
  // the error.
  one_layer.push_back(std::move(cache[0]));
  Ort::Value positions = Positions(0, 1);
  EXPECT_EXIT(model.ForwardLLM(Tensor<int64_t>({5}, {1, 1}), Audio(), Tensor<int64_t>({1}, {1, 1}),
                               &positions, &one_layer),
              ExitedWithCode(255), HasSubstr("ForwardLLM: cache_kv size (1) != num_layers (2)\n"));
  KvCache full = model.CreateEmptyKVCache();
  // A 2-D audio tensor is refused. ForwardLLM needs [B, A, H].
  EXPECT_EXIT(model.ForwardLLM(Tensor<int64_t>({5}, {1, 1}), Tensor<float>({1, 0, 0}, {1, 3}),
                               Tensor<int64_t>({1}, {1, 1}), &positions, &full),
              ExitedWithCode(255),
              HasSubstr("ForwardLLM: audio_features must be 3D tensor [B, A, H]\n"));
  // Element type 1 is float. The mask must be bool.
  EXPECT_EXIT(model.ForwardEncoder(Tensor<float>({0, 0, 0}, {1, 1, 3}), Tensor<float>({1}, {1, 1})),
              ExitedWithCode(255),
              HasSubstr("ForwardEncoder: feature_attention_mask must be bool, got elem_type=1\n"));
}

}  // namespace
}  // namespace trelvo
