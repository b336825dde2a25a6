/*
 * Tests the FunASR-nano tensor helpers and OfflineFunASRNanoModel against small ONNX models kept
 * under the test models directory. The helper tests cover float16 conversion, casts between
 * float-like types, attention-mask normalisation and cache allocation. The model tests load
 * variants of the language model, adaptor and embedding, run prefill and single-token steps
 * through ForwardLLM and ApplyKvDeltaInplace, and check what lands in the key and value caches.
 * Fatal errors are checked as death tests: the process must exit with code 255 and print text
 * matching a regular expression.
 */
#include "csrc/offline-funasr-nano-model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "csrc/onnx-utils.h"

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using KvCache = OfflineFunASRNanoModel::KvCache;

// TRELVO_TEST_MODELS_DIR comes from the build; every model path is resolved under this folder.
const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/funasr-nano-test-models/";

// One allocator shared by every test, built on first use.
Ort::AllocatorWithDefaultOptions &Alloc() {
  static Ort::AllocatorWithDefaultOptions allocator;
  return allocator;
}

// Copies values into a new tensor of the given shape; callers pass exactly as many values as the
// shape holds.
template <typename T>
Ort::Value Tensor(const std::vector<int64_t> &shape, const std::vector<T> &values) {
  Ort::Value v = Ort::Value::CreateTensor<T>(Alloc(), shape.data(), shape.size());
  std::copy(values.begin(), values.end(), v.GetTensorMutableData<T>());
  return v;
}

Ort::Value Zeros(const std::vector<int64_t> &shape, ONNXTensorElementDataType type) {
  Ort::Value v = AllocTensorByElemType(Alloc(), shape, type);
  const size_t n = v.GetTensorTypeAndShapeInfo().GetElementCount();
  // Type 1 is ONNX float, 4 bytes; every other type these tests pass is float16, 2 bytes.
  std::memset(v.GetTensorMutableRawData(), 0, n * (type == 1 ? 4 : 2));
  return v;
}

std::vector<int64_t> Shape(const Ort::Value &v) { return v.GetTensorTypeAndShapeInfo().GetShape(); }

// ONNX element type codes used below: 1 float, 6 int32, 7 int64, 10 float16.
int32_t Type(const Ort::Value &v) { return v.GetTensorTypeAndShapeInfo().GetElementType(); }

template <typename T>
std::vector<T> Values(const Ort::Value &v) {
  const T *p = v.GetTensorData<T>();
  return std::vector<T>(p, p + v.GetTensorTypeAndShapeInfo().GetElementCount());
}

// An empty llm or adaptor name leaves that path empty, which the construction tests use to reach
// the missing-path errors; the embedding path is always set.
OfflineModelConfig Config(const std::string &llm = "llm.onnx",
                          const std::string &adaptor = "adaptor.onnx",
                          const std::string &embedding = "embedding.onnx") {
  OfflineModelConfig c;
  c.num_threads = 1;
  c.provider = "cpu";
  c.funasr_nano.encoder_adaptor = adaptor.empty() ? "" : kModels + adaptor;
  c.funasr_nano.llm = llm.empty() ? "" : kModels + llm;
  c.funasr_nano.embedding = kModels + embedding;
  return c;
}

TEST(FunASRNanoTensorTest, FloatToHalfRoundsAwayFromZeroAndSaturates) {
  // 65504 is the largest finite half and 65520 rounds past it to infinity; 1e-8 underflows to a
  // zero that keeps its sign; a NaN keeps its sign and comes back with mantissa 1. 1 + 1/2048 lies
  // exactly halfway between 1 (0x3C00) and the next half (0x3C01).
  const std::vector<std::pair<float, uint16_t>> cases = {
      {1.0f, 0x3C00},
      {-2.0f, 0xC000},
      {65504.0f, 0x7BFF},
      {65520.0f, 0x7C00},
      {1.0e-8f, 0x0000},
      {-1.0e-8f, 0x8000},
      {6.1035156e-5f, 0x0400},  // smallest normal
      {5.9604645e-8f, 0x0001},  // smallest subnormal
      {std::numeric_limits<float>::infinity(), 0x7C00},
      {-std::numeric_limits<float>::quiet_NaN(), 0xFC01},
      {1.0f + 1.0f / 2048, 0x3C01},  // a tie rounds up
  };
  for (const auto &[f, h] : cases) EXPECT_EQ(FloatToHalf(f), h) << f;
  EXPECT_EQ(FloatToHalf(std::numeric_limits<float>::quiet_NaN()), 0x7C01);
  // These three values are exact in float16, so the round trip returns them unchanged.
  for (const float f : {0.5f, -3.25f, 1000.0f}) EXPECT_EQ(HalfToFloat(FloatToHalf(f)), f);
}

TEST(FunASRNanoTensorTest, CastsFloatLikeTensorsToTheExpectedType) {
  Ort::Value f16 = CastToFloat16(Tensor<float>({1, 3}, {1, -2, 0.5f}), Alloc());
  ASSERT_EQ(Type(f16), 10);
  const void *data = f16.GetTensorRawData();
  // Already of the expected type: the same tensor comes back.
  Ort::Value same =
      CastFloatLikeForExpected(std::move(f16), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16, Alloc());
  EXPECT_EQ(same.GetTensorRawData(), data);
  Ort::Value f32 =
      CastFloatLikeForExpected(std::move(same), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, Alloc());
  EXPECT_EQ(Type(f32), 1);
  EXPECT_THAT(Values<float>(f32), ElementsAre(1, -2, 0.5f));
  EXPECT_EQ(Shape(f32), (std::vector<int64_t>{1, 3}));
  // Not a float-like expected type, or not a float-like input: unchanged, logged.
  Ort::Value kept =
      CastFloatLikeForExpected(std::move(f32), ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16, Alloc());
  EXPECT_EQ(Type(kept), 1);
  Ort::Value ints = CastToFloat32(Tensor<int64_t>({2}, {1, 2}), Alloc());
  EXPECT_EQ(Type(ints), 7);
  // A tensor without elements passes every cast unchanged.
  Ort::Value empty = CastToFloat16(Tensor<float>({1, 0}, {}), Alloc());
  EXPECT_EQ(Type(empty), 1);
  EXPECT_EQ(Type(CastMaskToInt64IfNeeded(Tensor<int32_t>({1, 0}, {}), Alloc())), 6);
}

// NormalizeAttentionMask converts to int64 and cuts or zero-pads the last axis to the target:
// length 5 cut to 3 keeps 1, 1, 0; padded to 8 gains three zeros; each row of a 2-D mask is padded
// on its own, so [[1, 2], [3, 4]] to 3 gives 1, 2, 0, 3, 4, 0.
TEST(FunASRNanoTensorTest, MasksBecomeInt64OfTheTargetLength) {
  const std::vector<int32_t> mask = {1, 1, 0, 1, 1};
  Ort::Value as64 = CastMaskToInt64IfNeeded(Tensor<int32_t>({1, 5}, mask), Alloc());
  EXPECT_EQ(Type(as64), 7);
  EXPECT_THAT(Values<int64_t>(as64), ElementsAre(1, 1, 0, 1, 1));
  Ort::Value cut = NormalizeAttentionMask(Tensor<int32_t>({1, 5}, mask), 3, Alloc());
  EXPECT_EQ(Shape(cut), (std::vector<int64_t>{1, 3}));
  EXPECT_THAT(Values<int64_t>(cut), ElementsAre(1, 1, 0));
  Ort::Value padded = NormalizeAttentionMask(Tensor<int32_t>({1, 5}, mask), 8, Alloc());
  EXPECT_THAT(Values<int64_t>(padded), ElementsAre(1, 1, 0, 1, 1, 0, 0, 0));
  Ort::Value rows = NormalizeAttentionMask(Tensor<int64_t>({2, 2}, {1, 2, 3, 4}), 3, Alloc());
  EXPECT_THAT(Values<int64_t>(rows), ElementsAre(1, 2, 0, 3, 4, 0));
  // Another rank: unchanged.
  EXPECT_EQ(Shape(NormalizeAttentionMask(Tensor<int64_t>({3}, {1, 1, 1}), 5, Alloc())),
            (std::vector<int64_t>{3}));
}

TEST(FunASRNanoTensorTest, AllocatesCacheTensorsByElementType) {
  EXPECT_EQ(Type(AllocTensorByElemType(Alloc(), {1, 2}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)), 1);
  // A UINT16 request is allocated as float16 (type 10); INT32 is fatal.
  EXPECT_EQ(Type(AllocTensorByElemType(Alloc(), {1, 2}, ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16)), 10);
  EXPECT_EQ(Type(AllocTensorByElemType(Alloc(), {1, 2}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16)),
            10);
  EXPECT_EXIT(AllocTensorByElemType(Alloc(), {1}, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32),
              ::testing::ExitedWithCode(255), "AllocTensorByElemType: unsupported elem_type=6");
}

class FunASRNanoModelTest : public ::testing::Test {
 protected:
  // The head count of the test language models; cache shapes are checked against it.
  static constexpr int64_t kHeads = 4;

  // Axis 3 of layer 0's key cache.
  static int64_t HeadDim(OfflineFunASRNanoModel *model) {
    return Shape(model->CreateEmptyKVCache()[0].first)[3];
  }

  // Runs the language model on `rows` one-hot embeddings (ids 1 .. rows) at positions
  // from `pos0` and writes the deltas into `cache`.
  static Ort::Value Step(OfflineFunASRNanoModel *model, KvCache *cache, int64_t pos0, int64_t rows,
                         Ort::Value mask) {
    // Each row is one embedding of width heads times head_dim with a single 1 at column r + 1, so
    // the rows carry ids 1 to rows and column 0 is never set.
    const int64_t width = kHeads * HeadDim(model);
    std::vector<float> embeds(rows * width, 0.0f);
    for (int64_t r = 0; r < rows; ++r) embeds[r * width + r + 1] = 1.0f;
    std::vector<int64_t> positions(rows);
    for (int64_t r = 0; r < rows; ++r) positions[r] = pos0 + r;
    Ort::Value cache_position = Tensor<int64_t>({rows}, positions);
    auto [logits, deltas] = model->ForwardLLM(Tensor<float>({1, rows, width}, embeds),
                                              std::move(mask), &cache_position, cache);
    // The deltas land at the positions in cache_position, the same tensor ForwardLLM was given.
    model->ApplyKvDeltaInplace(cache, deltas, cache_position);
    return std::move(logits);
  }

  // The float value of element `i` of a float32 or float16 tensor.
  static float At(const Ort::Value &v, size_t i) {
    // Type 1 is float32; anything else is read as float16 bits.
    if (Type(v) == 1) return v.GetTensorData<float>()[i];
    return HalfToFloat(static_cast<const uint16_t *>(v.GetTensorRawData())[i]);
  }
};

TEST_F(FunASRNanoModelTest, ReadsMetadataAndLoadsExternalWeights) {
  // Each language model variant must give the same metadata and cache layout.
  for (const char *llm : {"llm.onnx", "llm-external.onnx", "llm-external.bin"}) {
    OfflineFunASRNanoModel model(Config(llm));
    EXPECT_EQ(model.LfrWindowSize(), 7);
    EXPECT_EQ(model.LfrWindowShift(), 6);
    // The adaptor input width is the window size times 80: 560.
    EXPECT_EQ(model.EncoderAdaptorInputWidth(), 7 * 80);
    EXPECT_EQ(model.VocabSize(), 311);
    EXPECT_EQ(model.MaxTotalLen(), 512) << llm;
    const KvCache cache = model.CreateEmptyKVCache();
    ASSERT_EQ(cache.size(), 2u);
    EXPECT_EQ(Shape(cache[0].first),
              (std::vector<int64_t>{1, 512, kHeads, Shape(cache[0].first)[3]}));
    // A fresh cache is zero-filled.
    EXPECT_EQ(At(cache[1].second, 17), 0.0f);
  }
  // No capacity metadata: the declared mask length [1, 512] gives it.
  EXPECT_EQ(OfflineFunASRNanoModel(Config("llm-static-mask.onnx")).MaxTotalLen(), 512);
}

// Prefill of three positions, then a one-token step: the cache holds each run's inputs
// (keys) and their negation (values) at the positions given; nothing else is written.
TEST_F(FunASRNanoModelTest, WritesEachRunsDeltasAtItsPositions) {
  // The float32, float16 and fixed-mask variants must all write the same values; At reads either
  // element type.
  for (const char *llm : {"llm.onnx", "llm-fp16.onnx", "llm-static-mask.onnx"}) {
    OfflineFunASRNanoModel model(Config(llm));
    KvCache cache = model.CreateEmptyKVCache();
    const int64_t width = kHeads * HeadDim(&model);
    const Ort::Value prefill = Step(&model, &cache, 0, 3, Tensor<int64_t>({1, 3}, {1, 1, 1}));
    EXPECT_EQ(Shape(prefill)[1], 3);
    // Position 3 is skipped and masked out, so after this step row 3 must still be zero while row
    // 4 holds id 1, the single row's embedding.
    const Ort::Value step =
        Step(&model, &cache, 4, 1, Tensor<int32_t>({1, 5}, {1, 1, 1, 0, 1}) /* int32 */);
    EXPECT_EQ(Shape(step), (std::vector<int64_t>{1, 1, Shape(prefill)[2]}));
    for (const int64_t pos : {0, 1, 2, 3, 4}) {
      // Rows 0 to 2 hold ids 1 to 3 from the prefill, row 4 holds id 1 from the step, and row 3
      // gets -1, which matches no column, so all its values must stay 0.
      const int64_t id = pos < 3 ? pos + 1 : (pos == 4 ? 1 : -1);
      for (int32_t layer = 0; layer < 2; ++layer) {
        for (int64_t k = 0; k < width; ++k) {
          const float want = k == id ? 1.0f : 0.0f;
          ASSERT_EQ(At(cache[layer].first, pos * width + k), want) << llm << " " << pos << " " << k;
          ASSERT_EQ(At(cache[layer].second, pos * width + k), -want) << llm;
        }
      }
    }
  }
}

// All three models in float16: the float32 features are converted for the adaptor and both outputs
// come back as float16.
TEST_F(FunASRNanoModelTest, ConvertsFeaturesToTheAdaptorsType) {
  OfflineFunASRNanoModel model(Config("llm-fp16.onnx", "adaptor-fp16.onnx", "embedding-fp16.onnx"));
  const Ort::Value out =
      model.ForwardEncoderAdaptor(Tensor<float>({1, 2, 560}, std::vector<float>(1120, -5.0f)));
  EXPECT_EQ(Type(out), 10);
  EXPECT_EQ(Shape(out)[1], 2);
  const Ort::Value tokens = model.ForwardEmbedding(Tensor<int64_t>({1, 2}, {3, 4}));
  EXPECT_EQ(Type(tokens), 10);
  // Skips one output row to read token 4's embedding at column 4, where the test embedding puts
  // its 1.
  EXPECT_EQ(At(tokens, Shape(tokens)[2] + 4), 1.0f);
}

// With capacity 512, a write of 3 rows starting at 511 is clamped to the one row left, so row 511
// gets the 7s and 8s and row 510 stays 0; a write starting at 512 has no room at all. Both clamps
// are logged to stderr rather than fatal.
TEST_F(FunASRNanoModelTest, ClampsPositionsPastTheCapacity) {
  OfflineFunASRNanoModel model(Config());
  const int64_t m = model.MaxTotalLen(), width = kHeads * HeadDim(&model);
  KvCache cache = model.CreateEmptyKVCache();
  KvCache deltas;
  for (int32_t layer = 0; layer < 2; ++layer) {
    deltas.emplace_back(
        Tensor<float>({1, 3, kHeads, width / kHeads}, std::vector<float>(3 * width, 7.0f)),
        Tensor<float>({1, 3, kHeads, width / kHeads}, std::vector<float>(3 * width, 8.0f)));
  }
  ::testing::internal::CaptureStderr();
  model.ApplyKvDeltaInplace(&cache, deltas, Tensor<int64_t>({3}, {m - 1, m, m + 1}));
  model.ApplyKvDeltaInplace(&cache, deltas, Tensor<int64_t>({3}, {m, m + 1, m + 2}));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(
      err, ::testing::HasSubstr(
               "ApplyKvDeltaInplace: pos0+S exceeds max_total_len_ (511 + 3 > 512), clamping S"));
  EXPECT_THAT(err, ::testing::HasSubstr("(512 + 3 > 512)"));
  // Element 0 of row 511 in the key cache, then the last element of row 511 in the value cache.
  EXPECT_EQ(At(cache[1].first, (m - 1) * width), 7.0f);
  EXPECT_EQ(At(cache[1].second, m * width - 1), 8.0f);
  EXPECT_EQ(At(cache[1].first, (m - 2) * width + width - 1), 0.0f);
}

// A delta shorter than the positions given writes only its own rows (it is never read
// past its end); a longer one writes only as many rows as there are positions.
TEST_F(FunASRNanoModelTest, CopiesTheShorterOfDeltaAndPositions) {
  OfflineFunASRNanoModel model(Config());
  const int64_t width = kHeads * HeadDim(&model), d = width / kHeads;
  // 1 delta row with 4 positions writes 1 row; 5 delta rows with 2 positions write 2. Positions
  // start at 10, and rows 9 to 15 are checked so any write outside them shows.
  for (const auto &[delta_rows, positions, written] :
       {std::tuple<int64_t, int64_t, int64_t>{1, 4, 1}, {5, 2, 2}}) {
    KvCache cache = model.CreateEmptyKVCache();
    KvCache deltas;
    for (int32_t layer = 0; layer < 2; ++layer) {
      deltas.emplace_back(
          Tensor<float>({1, delta_rows, kHeads, d}, std::vector<float>(delta_rows * width, 1.0f)),
          Tensor<float>({1, delta_rows, kHeads, d}, std::vector<float>(delta_rows * width, 2.0f)));
    }
    std::vector<int64_t> pos(positions);
    for (int64_t i = 0; i < positions; ++i) pos[i] = 10 + i;
    model.ApplyKvDeltaInplace(&cache, deltas, Tensor<int64_t>({positions}, pos));
    for (int64_t row = 9; row < 16; ++row) {
      const bool in = row >= 10 && row < 10 + written;
      EXPECT_EQ(At(cache[0].first, row * width), in ? 1.0f : 0.0f) << row;
      EXPECT_EQ(At(cache[0].second, row * width + width - 1), in ? 2.0f : 0.0f) << row;
    }
  }
}

TEST_F(FunASRNanoModelTest, RefusesDeltasThatDoNotFitTheCache) {
  OfflineFunASRNanoModel model(Config());
  const int64_t d = HeadDim(&model);
  // Builds `layers` pairs whose key delta has the given shape and type; the value delta is always
  // one valid row, so only the key is wrong.
  const auto deltas = [d](const std::vector<int64_t> &key_shape, ONNXTensorElementDataType type,
                          size_t layers = 2) {
    KvCache out;
    for (size_t i = 0; i < layers; ++i) {
      out.emplace_back(Zeros(key_shape, type), Zeros({1, 1, kHeads, d}, type));
    }
    return out;
  };
  const auto f32 = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
  struct Case {
    KvCache deltas;
    Ort::Value position;
    const char *message;
  };
  std::vector<Case> cases;
  // Cases in order: too few layers, wrong head_dim, wrong head count, a key type differing from
  // the cache, key and value of different lengths, a 3-D key, a negative position, then an int32,
  // a 2-D and an empty cache_position. Parentheses are escaped because each message is a regular
  // expression.
  cases.push_back({deltas({1, 1, kHeads, d}, f32, 1), Tensor<int64_t>({1}, {0}),
                   "ApplyKvDeltaInplace: invalid kv sizes: cache=2 delta=1"});
  cases.push_back({deltas({1, 1, kHeads, d + 1}, f32), Tensor<int64_t>({1}, {0}),
                   "ApplyKvDeltaInplace: delta shape mismatch"});
  cases.push_back({deltas({1, 1, kHeads * 2, d}, f32), Tensor<int64_t>({1}, {0}),
                   "ApplyKvDeltaInplace: delta shape mismatch"});
  cases.push_back({deltas({1, 1, kHeads, d}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16),
                   Tensor<int64_t>({1}, {0}),
                   "ApplyKvDeltaInplace: key elem_type mismatch: cache=1 delta=10"});
  cases.push_back({deltas({1, 2, kHeads, d}, f32), Tensor<int64_t>({1}, {0}),
                   "ApplyKvDeltaInplace: delta key/value seq len mismatch: 2 vs 1"});
  cases.push_back({deltas({1, 1, kHeads}, f32), Tensor<int64_t>({1}, {0}),
                   "ApplyKvDeltaInplace: KV tensors must be >= 4-D"});
  cases.push_back({deltas({1, 1, kHeads, d}, f32), Tensor<int64_t>({1}, {-2}),
                   "ApplyKvDeltaInplace: pos0 < 0 \\(-2\\)"});
  cases.push_back({deltas({1, 1, kHeads, d}, f32), Tensor<int32_t>({1}, {0}),
                   "ApplyKvDeltaInplace: cache_position must be int64, got 6"});
  cases.push_back({deltas({1, 1, kHeads, d}, f32), Tensor<int64_t>({1, 1}, {0}),
                   "ApplyKvDeltaInplace: cache_position must be 1-D, got 2-D"});
  cases.push_back({deltas({1, 1, kHeads, d}, f32), Tensor<int64_t>({0}, {}),
                   "ApplyKvDeltaInplace: cache_position has invalid shape"});
  // Each case gets a fresh cache, as the death test runs the call in a child process.
  for (Case &c : cases) {
    KvCache cache = model.CreateEmptyKVCache();
    EXPECT_EXIT(model.ApplyKvDeltaInplace(&cache, c.deltas, c.position),
                ::testing::ExitedWithCode(255), c.message);
  }
  // The value delta's type is checked against the value cache.
  KvCache mixed;
  for (int32_t i = 0; i < 2; ++i) {
    mixed.emplace_back(Zeros({1, 1, kHeads, d}, f32),
                       Zeros({1, 1, kHeads, d}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16));
  }
  KvCache cache = model.CreateEmptyKVCache();
  EXPECT_EXIT(model.ApplyKvDeltaInplace(&cache, mixed, Tensor<int64_t>({1}, {0})),
              ::testing::ExitedWithCode(255),
              "ApplyKvDeltaInplace: value elem_type mismatch: cache=1 delta=10");
  // A null cache counts as zero layers, against the two given.
  EXPECT_EXIT(model.ApplyKvDeltaInplace(nullptr, mixed, Tensor<int64_t>({1}, {0})),
              ::testing::ExitedWithCode(255), "invalid kv sizes: cache=0 delta=2");
}

// Each config must be fatal during construction with its message: missing paths, bad adaptor
// metadata, a language model with a layer count mismatch, without cache_position, not exported for
// KV deltas, without a known total length, with float16 inputs_embeds or mismatched delta types,
// and an embedding whose width differs from the adaptor's. [0-9]+ accepts whatever number the log
// prints after the function name.
TEST_F(FunASRNanoModelTest, RefusesModelsThatDoNotFit) {
  const std::vector<std::pair<OfflineModelConfig, std::string>> cases = {
      {Config("llm.onnx", ""), "funasr_nano.encoder_adaptor is empty"},
      {Config(""), "funasr_nano.llm is required for KV cache mode"},
      {Config("llm.onnx", "adaptor-zero-shift.onnx"),
       "InitEncoderAdaptor:[0-9]+ Invalid value 0 for 'lfr_window_shift': it must be at least 1"},
      {Config("llm.onnx", "adaptor-no-llm-dim.onnx"), "'llm_dim' does not exist in the metadata"},
      {Config("llm-layers-mismatch.onnx"), "LLM num_layers mismatch: metadata=3, inferred=2"},
      {Config("llm-no-cache-position.onnx"),
       "LLM model inputs mismatch: expected 7 \\(=3\\+2\\*num_layers with cache_position\\) got 6 "
       "\\(=2\\+2\\*num_layers without cache_position\\). Please use a model exported with "
       "cache_position support."},
      {Config("llm-not-kv-delta.onnx"),
       "Only KV delta models are supported, but model_type does not contain 'kv_delta'"},
      {Config("llm-no-len.onnx"), "Failed to determine max_total_len from metadata or input shape"},
      {Config("llm-fp16-embeds.onnx"), "LLM inputs_embeds must be float32, got elem_type=10"},
      {Config("llm-delta-type.onnx"),
       "LLM key delta of layer 0 must be 4-D with the cache's elem_type=10, got elem_type=1"},
      {Config("llm.onnx", "adaptor.onnx", "embedding-narrow.onnx"),
       "InitEmbedding:[0-9]+ The embedding output width \\([0-9]+\\) differs from the encoder "
       "adaptor's \\([0-9]+\\)"},
  };
  for (const auto &[config, message] : cases) {
    // The braces keep construction inside the death test's statement, so the model is built and
    // destroyed in the child process.
    EXPECT_EXIT({ OfflineFunASRNanoModel m(config); }, ::testing::ExitedWithCode(255), message)
        << message;
  }
}

}  // namespace
}  // namespace trelvo
