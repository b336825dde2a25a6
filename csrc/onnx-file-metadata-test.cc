#include "csrc/onnx-file-metadata.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "onnxruntime_cxx_api.h"  // NOLINT
#include "testing/test-utils.h"

namespace trelvo {
namespace {

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/runtime-test-models/";

std::string Varint(uint64_t v) {
  std::string s;
  for (; v >= 0x80; v >>= 7) s += static_cast<char>((v & 0x7f) | 0x80);
  return s + static_cast<char>(v);
}

// A length-delimited field.
std::string Field(uint64_t number, const std::string &bytes) {
  return Varint(number << 3 | 2) + Varint(bytes.size()) + bytes;
}

std::string Entry(const std::string &key, const std::string &value) {
  return Field(14, Field(1, key) + Field(2, value));
}

struct Lookup {
  OnnxMetadataLookup result;
  std::string value;
};

Lookup Read(const std::string &path, const std::string &key) {
  Lookup ans{OnnxMetadataLookup::kAbsent, "unset"};
  ans.result = ReadOnnxMetadataValue(path, key, &ans.value);
  return ans;
}

TEST(OnnxFileMetadataTest, ReadsTheEntriesOfGeneratedModels) {
  const Lookup type = Read(kModels + "meta.onnx", "model_type");
  EXPECT_EQ(type.result, OnnxMetadataLookup::kFound);
  EXPECT_EQ(type.value, "test");
  EXPECT_EQ(Read(kModels + "meta.onnx", "vocab_size").value, "500");
  const Lookup empty = Read(kModels + "meta.onnx", "empty");
  EXPECT_EQ(empty.result, OnnxMetadataLookup::kFound);
  EXPECT_EQ(empty.value, "");
  const Lookup absent = Read(kModels + "no-meta.onnx", "model_type");
  EXPECT_EQ(absent.result, OnnxMetadataLookup::kAbsent);
  EXPECT_EQ(absent.value, "unset");
  EXPECT_EQ(Read(kModels + "none.onnx", "model_type").result, OnnxMetadataLookup::kUnreadable);
}

TEST(OnnxFileMetadataTest, ReadsHandWrittenFiles) {
  const testing::TempDir dir;
  const struct {
    std::string name;
    std::string bytes;
    OnnxMetadataLookup result;
    std::string value;
  } cases[] = {
      {"empty", "", OnnxMetadataLookup::kAbsent, "unset"},
      // Other fields of every wire type before and after; the last entry of a key counts.
      {"last wins",
       Varint(1 << 3) + Varint(8) + Entry("model_type", "a") + Field(7, std::string(300, 'g')) +
           Varint(9 << 3 | 1) + std::string(8, 'x') + Varint(9 << 3 | 5) + "abcd" +
           Entry("model_type", "b"),
       OnnxMetadataLookup::kFound, "b"},
      {"value ends at NUL", Entry("model_type", std::string("ab\0cd", 5)),
       OnnxMetadataLookup::kFound, "ab"},
      {"key with NUL is another key", Entry(std::string("model_type\0x", 12), "a"),
       OnnxMetadataLookup::kAbsent, "unset"},
      {"graph longer than the file", Entry("model_type", "a") + Field(7, "g").substr(0, 2),
       OnnxMetadataLookup::kUnreadable, "unset"},
      {"cut varint", Entry("model_type", "a") + "\x80", OnnxMetadataLookup::kUnreadable, "unset"},
      {"group", Varint(3 << 3 | 3) + Entry("model_type", "a"), OnnxMetadataLookup::kUnreadable,
       "unset"},
      {"entry key not text", Field(14, Varint(1 << 3) + Varint(5)), OnnxMetadataLookup::kUnreadable,
       "unset"},
      {"entry cut", Field(14, Field(1, "model_type").substr(0, 5)), OnnxMetadataLookup::kUnreadable,
       "unset"},
      {"huge length", Varint(7 << 3 | 2) + Varint(UINT64_MAX), OnnxMetadataLookup::kUnreadable,
       "unset"},
  };
  for (const auto &c : cases) {
    const std::string path = dir.File(c.name);
    std::ofstream(path, std::ios::binary) << c.bytes;
    const Lookup lookup = Read(path, "model_type");
    EXPECT_EQ(lookup.result, c.result) << c.name;
    EXPECT_EQ(lookup.value, c.value) << c.name;
  }
}

// A value read from the file, else what ONNX Runtime reads (and its error for a file it
// cannot load).
TEST(OnnxFileMetadataTest, LookupFallsBackToOnnxRuntime) {
  EXPECT_EQ(LookupModelFileMetadata(kModels + "meta.onnx", "model_type"), "test");
  EXPECT_EQ(LookupModelFileMetadata(kModels + "meta.onnx", "empty"), "");
  EXPECT_EQ(LookupModelFileMetadata(kModels + "no-meta.onnx", "model_type"), "");
  const testing::TempDir dir;
  const std::string garbage = dir.File("garbage.onnx");
  std::ofstream(garbage, std::ios::binary) << Entry("model_type", "") << "\xff\xff";
  EXPECT_THROW(LookupModelFileMetadata(garbage, "model_type"), Ort::Exception);
}

}  // namespace
}  // namespace trelvo
