// The memory budget of a decode with a key/value cache. Writing deltas into the cache is
// tested through the models that use it.
#include "csrc/kv-delta-cache.h"

#include <gtest/gtest.h>

#include <vector>

namespace trelvo {
namespace {

constexpr int32_t kF32 = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
constexpr int32_t kF16 = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16;

TEST(KvDecodeBudgetTest, CacheBytesFollowTheLayout) {
  EXPECT_EQ(KvCacheBytesPerPosition({1, 2, 4, kF32, kF32}), 64);
  EXPECT_EQ(KvCacheBytesPerPosition({28, 8, 128, kF16, kF32}), 28 * 8 * 128 * 6);
  EXPECT_EQ(KvCacheBytesPerPosition({2, 4, 79, ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16, kF16}),
            2 * 4 * 79 * 4);
}

// The growth per position of the peak resident memory of trelvo-offline, decoding two
// short waves with the generated test decoders (the largest figure over 1e5 to 1e7
// positions; FunASR-nano's mask buffer of 8 bytes per position taken off), stays within
// the budget of each.
TEST(KvDecodeBudgetTest, CoversTheMeasuredTestDecoders) {
  struct Case {
    const char *name;
    KvCacheLayout layout;
    double measured;
  };
  const std::vector<Case> cases = {
      {"Qwen3-ASR, 1 layer", {1, 2, 4, kF32, kF32}, 834},
      {"Qwen3-ASR, 1 layer, float16", {1, 2, 4, kF16, kF16}, 625},
      {"Qwen3-ASR, 2 layers", {2, 2, 4, kF32, kF32}, 707},
      {"Qwen3-ASR, 4 layers", {4, 2, 4, kF32, kF32}, 835},
      {"FunASR-nano", {2, 4, 79, kF32, kF32}, 7608},
      {"FunASR-nano, float16", {2, 4, 79, kF16, kF16}, 5193},
  };
  for (const Case &c : cases) {
    EXPECT_GE(KvDecodeBytesPerPosition(c.layout), c.measured) << c.name;
    EXPECT_GT(KvDecodeBytesPerPosition(c.layout), KvCacheBytesPerPosition(c.layout)) << c.name;
  }
}

TEST(KvDecodeBudgetTest, WorkingMemoryGrowsWithOneLayersRows) {
  const double one = KvDecodeBytesPerPosition({1, 8, 128, kF32, kF32});
  const double wide = KvDecodeBytesPerPosition({1, 16, 128, kF32, kF32});
  const double deep = KvDecodeBytesPerPosition({28, 8, 128, kF32, kF32});
  const double cache = KvCacheBytesPerPosition({1, 8, 128, kF32, kF32});
  EXPECT_EQ(wide, 2 * one);
  EXPECT_EQ(deep - one, 27 * cache);
}

TEST(KvDecodeBudgetDeathTest, RefusesWhatDoesNotFit) {
  CheckKvDecodeMemory("Load", "--len=9", "a cache", 1000, 1000);
  CheckKvDecodeMemory("Load", "--len=9", "a cache", 1e15, -1);  // nothing known
  EXPECT_EXIT(CheckKvDecodeMemory("Load", "--len=9", "a cache", 1001, 1000),
              ::testing::ExitedWithCode(255),
              ":Load:[0-9]+ --len=9 needs 1001 bytes of memory to decode \\(a cache\\), but only "
              "1000 bytes are available\n");
}

}  // namespace
}  // namespace trelvo
