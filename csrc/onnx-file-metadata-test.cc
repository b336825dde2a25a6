/*
 * Tests the reader of ONNX model bytes, which looks up custom metadata entries and scans the main
 * graph's inputs and outputs for dimensions above 2^31 - 1. Small helpers build protocol-buffer
 * bytes by hand, so each case can place fields, wire types and malformed tags exactly where it
 * wants. Generated models from the test-model directory check real files. Hand-built cases are
 * written to files in a temporary directory, and every shape scan is also run on the same bytes in
 * memory and must agree. The last tests check that huge non-model files are refused and that an
 * oversized dimension ends the process with its message.
 */
#include "csrc/onnx-file-metadata.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "csrc/text-utils.h"
#include "onnxruntime_cxx_api.h"  // NOLINT
#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::AllOf;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/runtime-test-models/";

// Base-128 encoding, low seven bits first, with the high bit set on every byte but the last: 300
// gives 0xAC 0x02, and any value below 128 is a single byte.
std::string Varint(uint64_t v) {
  std::string s;
  for (; v >= 0x80; v >>= 7) s += static_cast<char>((v & 0x7f) | 0x80);
  return s + static_cast<char>(v);
}

// A length-delimited field.
std::string Field(uint64_t number, const std::string &bytes) {
  // The tag is number << 3 | 2, so Field(14, x) starts with the single byte 0x72, followed by the
  // varint length of x.
  return Varint(number << 3 | 2) + Varint(bytes.size()) + bytes;
}

// The tag has wire type 0 and is followed by the value itself, so Dim(-1) becomes a ten-byte
// varint of the 64-bit two's-complement value.
std::string VarintField(uint64_t number, uint64_t value) {
  return Varint(number << 3) + Varint(value);
}

// A metadata_props entry (model field 14) with the key as field 1 and the value as field 2, the
// numbers the lookup matches.
std::string Entry(const std::string &key, const std::string &value) {
  return Field(14, Field(1, key) + Field(2, value));
}

// Pieces of a model's graph: a dimension of a shape, a tensor type of those dimensions,
// wrappers of a type, an input or output of a name and a type, and the graph.
std::string Dim(int64_t value) { return Field(1, VarintField(1, static_cast<uint64_t>(value))); }
std::string DimParam(const std::string &name) { return Field(1, Field(2, name)); }
std::string Tensor(const std::string &dims) {
  return Field(1, VarintField(1, 1) + Field(2, dims));  // tensor_type {elem_type, shape}
}
std::string Sequence(const std::string &type) { return Field(4, Field(1, type)); }
std::string Optional(const std::string &type) { return Field(9, Field(1, type)); }
// The key type is written as a plain varint; the scan only follows field 2, the value type.
std::string Map(const std::string &type) { return Field(5, VarintField(1, 7) + Field(2, type)); }
std::string Sparse(const std::string &dims) { return Field(8, VarintField(1, 1) + Field(2, dims)); }
std::string Value(const std::string &name, const std::string &type) {
  return Field(1, name) + Field(2, type);
}
std::string Graph(const std::string &fields) { return Field(7, fields); }
std::string Input(const std::string &name, const std::string &type) {
  return Field(11, Value(name, type));
}
std::string Output(const std::string &name, const std::string &type) {
  return Field(12, Value(name, type));
}

// 2^31 = 2147483648, the smallest dimension the scan reports; k2g - 1 still fits.
constexpr int64_t k2g = int64_t{1} << 31;

struct Lookup {
  OnnxMetadataLookup result;
  std::string value;
};

// Starts from kAbsent and "unset" so that a case can tell the value is written only when the key
// is found.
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
  // A group of field 3: a start-group tag, a varint field inside it, then the end-group tag of the
  // same number, which the reader skips as an unknown field.
  const std::string group = Varint(3 << 3 | 3) + VarintField(1, 5) + Varint(3 << 3 | 4);
  // Each case is a whole file's bytes and the expected lookup of model_type. A cut varint, a
  // length past its message, an unended or mismatched group and a varint whose tenth byte still
  // has its continuation bit all make the file unreadable, even after the key was found, because
  // the whole message is read before the value is returned. A key holding a NUL is compared at its
  // full 12 bytes, so it never equals the 10-byte key.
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
           Varint(9 << 3 | 1) + std::string(8, 'x') + Varint(9 << 3 | 5) + "abcd" + group +
           Entry("model_type", "b"),
       OnnxMetadataLookup::kFound, "b"},
      {"value ends at NUL", Entry("model_type", std::string("ab\0cd", 5)),
       OnnxMetadataLookup::kFound, "ab"},
      {"value before key", Field(14, Field(2, "v") + Field(1, "model_type")),
       OnnxMetadataLookup::kFound, "v"},
      {"key with NUL is another key", Entry(std::string("model_type\0x", 12), "a"),
       OnnxMetadataLookup::kAbsent, "unset"},
      // A known field of another wire type is an unknown field, as ONNX Runtime reads it.
      {"entry key not text", Field(14, Varint(1 << 3) + Varint(5)), OnnxMetadataLookup::kAbsent,
       "unset"},
      {"entries not a message", VarintField(14, 3) + Entry("model_type", "a"),
       OnnxMetadataLookup::kFound, "a"},
      {"graph longer than the file", Entry("model_type", "a") + Field(7, "g").substr(0, 2),
       OnnxMetadataLookup::kUnreadable, "unset"},
      {"cut varint", Entry("model_type", "a") + "\x80", OnnxMetadataLookup::kUnreadable, "unset"},
      {"group never ended", Varint(3 << 3 | 3) + Entry("model_type", "a"),
       OnnxMetadataLookup::kUnreadable, "unset"},
      {"group ended by another field", Varint(3 << 3 | 3) + Varint(4 << 3 | 4),
       OnnxMetadataLookup::kUnreadable, "unset"},
      {"end of group outside a group", Varint(3 << 3 | 4) + Entry("model_type", "a"),
       OnnxMetadataLookup::kUnreadable, "unset"},
      {"field number 0", std::string(1, '\0') + Entry("model_type", "a"),
       OnnxMetadataLookup::kUnreadable, "unset"},
      {"field number above 2^29 - 1", VarintField(1 << 29, 1) + Entry("model_type", "a"),
       OnnxMetadataLookup::kUnreadable, "unset"},
      {"varint of 11 bytes", "\x08" + std::string(10, '\xff') + "\x01",
       OnnxMetadataLookup::kUnreadable, "unset"},
      {"entry cut", Field(14, Field(1, "model_type").substr(0, 5)), OnnxMetadataLookup::kUnreadable,
       "unset"},
      {"huge length", Varint(7 << 3 | 2) + Varint(UINT64_MAX), OnnxMetadataLookup::kUnreadable,
       "unset"},
  };
  // Each case gets a file named after it, and every expectation carries the case name.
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
  // Non-empty values come straight from the file; an empty or absent value is looked up again
  // through an ONNX Runtime session, which gives "" for both generated models here.
  EXPECT_EQ(LookupModelFileMetadata(kModels + "meta.onnx", "model_type", "Test"), "test");
  EXPECT_EQ(LookupModelFileMetadata(kModels + "meta.onnx", "empty", "Test"), "");
  EXPECT_EQ(LookupModelFileMetadata(kModels + "no-meta.onnx", "model_type", "Test"), "");
  const testing::TempDir dir;
  const std::string garbage = dir.File("garbage.onnx");
  // The trailing bytes start a tag that never ends, so the direct read is unreadable and the
  // fallback session is expected to throw.
  std::ofstream(garbage, std::ios::binary) << Entry("model_type", "") << "\xff\xff";
  EXPECT_THROW(LookupModelFileMetadata(garbage, "model_type", "Test"), Ort::Exception);
}

struct Scan {
  OnnxShapeScan result;
  OversizedDimension dim;
};

// The scan of `bytes` in memory, after checking that the scan of the same bytes in a file
// agrees.
Scan ScanBytes(const std::string &bytes, const std::string &what) {
  // Scans once through the path overload and once over the same bytes in memory, so both ways of
  // reading must give the same result, name and value.
  const testing::TempDir dir;
  std::ofstream(dir.File("m.onnx"), std::ios::binary) << bytes;
  Scan file{OnnxShapeScan::kFits, {}};
  file.result = FindOversizedDimension(dir.File("m.onnx"), &file.dim);
  Scan memory{OnnxShapeScan::kFits, {}};
  memory.result = FindOversizedDimension(bytes.data(), bytes.size(), &memory.dim);
  EXPECT_EQ(file.result, memory.result) << what;
  EXPECT_EQ(file.dim.name, memory.dim.name) << what;
  EXPECT_EQ(file.dim.value, memory.dim.value) << what;
  return memory;
}

TEST(OnnxFileMetadataTest, FindsOversizedDimensionsOfInputsAndOutputs) {
  // Dimensions 1, a named T and 2^31 - 1 all fit, so each case must find its oversized dimension
  // after this input.
  const std::string fits = Input("x", Tensor(Dim(1) + DimParam("T") + Dim(k2g - 1)));
  // Each case gives the expected side, value name, axis counted from 0 within its shape, and
  // value. In "name after the type" the name is read after the dimension, yet it still appears in
  // the report, because the report is made only once the whole value info has been read.
  const struct {
    std::string name;
    std::string graph;
    bool input;
    std::string value_name;
    size_t axis;
    int64_t value;
  } cases[] = {
      {"input", fits + Input("past_key_0", Tensor(Dim(1) + Dim(k2g) + Dim(2) + Dim(4))), true,
       "past_key_0", 1, k2g},
      {"output", fits + Output("y", Tensor(Dim(INT64_MAX))), false, "y", 0, INT64_MAX},
      {"name after the type", fits + Field(12, Field(2, Tensor(Dim(k2g))) + Field(1, "late")),
       false, "late", 0, k2g},
      {"sequence", Output("s", Sequence(Tensor(Dim(3) + Dim(k2g + 5)))), false, "s", 1, k2g + 5},
      {"optional map sparse", Input("o", Optional(Map(Sparse(Dim(k2g))))), true, "o", 0, k2g},
      // Of a dimension's value and name the last one written counts.
      {"value after name", Input("v", Tensor(Field(1, Field(2, "T") + VarintField(1, k2g)))), true,
       "v", 0, k2g},
      // The nodes are skipped by their length, whatever they hold; the first input wins.
      {"after nodes",
       Field(1, "\xff\xff\xff") + Input("a", Tensor(Dim(k2g))) + Input("b", Tensor(Dim(k2g + 1))),
       true, "a", 0, k2g},
  };
  // Each graph follows a metadata entry, so the scan must first skip model fields that come before
  // the graph.
  for (const auto &c : cases) {
    const Scan scan = ScanBytes(Entry("model_type", "t") + Graph(c.graph), c.name);
    ASSERT_EQ(scan.result, OnnxShapeScan::kOversized) << c.name;
    EXPECT_EQ(scan.dim.input, c.input) << c.name;
    EXPECT_EQ(scan.dim.name, c.value_name) << c.name;
    EXPECT_EQ(scan.dim.axis, c.axis) << c.name;
    EXPECT_EQ(scan.dim.value, c.value) << c.name;
  }

  // A generated model: a sequence of tensors [4, 2^31] as its output.
  OversizedDimension d;
  ASSERT_EQ(FindOversizedDimension(kModels + "wide-sequence.onnx", &d), OnnxShapeScan::kOversized);
  EXPECT_FALSE(d.input);
  EXPECT_EQ(d.name, "ys");
  EXPECT_EQ(d.axis, 1u);
  EXPECT_EQ(d.value, k2g);
}

TEST(OnnxFileMetadataTest, ModelsThatFitOrAreNotModels) {
  OversizedDimension d;
  for (const char *model : {"meta.onnx", "no-meta.onnx", "matmul.onnx"}) {
    EXPECT_EQ(FindOversizedDimension(kModels + model, &d), OnnxShapeScan::kFits) << model;
  }
  EXPECT_EQ(FindOversizedDimension(kModels + "none.onnx", &d), OnnxShapeScan::kUnreadable);

  // Each Sequence wraps two more messages, the sequence type and its element type, so 100 of them
  // nest about 200 levels deep, past the reader's limit of 128.
  std::string deep = Tensor(Dim(k2g));
  for (int i = 0; i < 100; ++i) deep = Sequence(deep);
  // -1 and INT64_MIN come back negative from their ten-byte varints and fit. In the third
  // dimension the name comes after the value and so wins. A field 13 value is skipped, as only
  // inputs and outputs are scanned, and in "dimension cut" a dim_value varint ends on a byte whose
  // continuation bit is set.
  const struct {
    std::string name;
    std::string bytes;
    OnnxShapeScan result;
  } cases[] = {
      {"empty", "", OnnxShapeScan::kFits},
      {"negative and named dimensions",
       Graph(Input(
           "x", Tensor(Dim(-1) + Dim(INT64_MIN) + Field(1, VarintField(1, k2g) + Field(2, "N"))))),
       OnnxShapeScan::kFits},
      // A graph of another wire type is an unknown field; a later graph is read.
      {"graph not a message", VarintField(7, 5) + Graph(Output("y", Tensor(Dim(k2g)))),
       OnnxShapeScan::kOversized},
      {"oversized dimension of a node's value", Graph(Field(13, Value("v", Tensor(Dim(k2g))))),
       OnnxShapeScan::kFits},
      {"field number 0", std::string(1, '\0') + Graph(Input("x", Tensor(Dim(k2g)))),
       OnnxShapeScan::kUnreadable},
      {"graph cut", Graph(Input("x", Tensor(Dim(1)))).substr(0, 6), OnnxShapeScan::kUnreadable},
      {"dimension cut", Graph(Input("x", Field(1, Field(2, Field(1, "\x08\xff"))))),
       OnnxShapeScan::kUnreadable},
      {"nested too deep", Graph(Input("x", deep)), OnnxShapeScan::kUnreadable},
  };
  for (const auto &c : cases) EXPECT_EQ(ScanBytes(c.bytes, c.name).result, c.result) << c.name;
}

TEST(OnnxFileMetadataTest, OversizedDimensionNamesAreCut) {
  // 1000 bytes is more than kExcerptBytes, so the name is cut while name_size keeps the full
  // length for the printed excerpt.
  const std::string name(1000, 'n');
  const Scan scan = ScanBytes(Graph(Input(name, Tensor(Dim(k2g)))), "long name");
  ASSERT_EQ(scan.result, OnnxShapeScan::kOversized);
  EXPECT_EQ(scan.dim.name, name.substr(0, kExcerptBytes));
  EXPECT_EQ(scan.dim.name_size, 1000u);
}

// A large file of zeros is refused at its first byte (field number 0), and a file larger
// than ONNX Runtime parses without reading it.
TEST(OnnxFileMetadataTest, RefusesLargeFilesThatAreNotModelsAtOnce) {
  const testing::TempDir dir;
  const std::string zeros = dir.File("zeros.onnx");
  // The 1 GiB file is refused at its first byte, a tag of field number 0; the 4 GiB file exceeds
  // the size the reader accepts, so it is refused before any byte is read.
  for (const uint64_t size : {uint64_t{1} << 30, uint64_t{4} << 30}) {
    // Opening and closing the stream empties the previous round's file before it is grown to the
    // new size.
    std::ofstream(zeros, std::ios::binary).close();
    std::filesystem::resize_file(zeros, size);  // sparse where the file system can
    EXPECT_EQ(Read(zeros, "model_type").result, OnnxMetadataLookup::kUnreadable) << size;
    OversizedDimension d;
    EXPECT_EQ(FindOversizedDimension(zeros, &d), OnnxShapeScan::kUnreadable) << size;
  }
}

TEST(OnnxFileMetadataTest, CheckDeclaredDimensionsIsFatalForOversizedOnes) {
  const testing::TempDir dir;
  // The escape sequence in the name checks that the message prints it escaped rather than sending
  // it raw to the terminal.
  const std::string bytes =
      Graph(Input("past_key_0\x1b[2J", Tensor(Dim(1) + Dim(k2g) + Dim(2) + Dim(4))));
  const std::string path = dir.File("decoder.onnx");
  std::ofstream(path, std::ios::binary) << bytes;
  const std::string message =
      " declares a dimension of 2147483648 (axis 1) for its input 'past_key_0\\x1b[2J'; "
      "dimensions larger than 2147483647 are not supported\n";
  // The path form names the model by its full path, and both forms carry the step and exit with
  // code 255.
  EXPECT_EXIT(CheckDeclaredDimensions(path, "Init"), ExitedWithCode(255),
              AllOf(HasSubstr(":Init:"), HasSubstr("/decoder.onnx'" + message)));
  EXPECT_EXIT(CheckDeclaredDimensions(bytes.data(), bytes.size(), "llm.onnx", "Init"),
              ExitedWithCode(255), HasSubstr("The model 'llm.onnx'" + message));
  // Models that fit and files that are not models pass on to ONNX Runtime.
  CheckDeclaredDimensions(kModels + "meta.onnx", "Init");
  // missing.onnx is never created, and "not a model" starts with a tag of wire type 6; both scans
  // are unreadable, so neither call exits.
  CheckDeclaredDimensions(dir.File("missing.onnx"), "Init");
  CheckDeclaredDimensions("not a model", 11, "text", "Init");
}

}  // namespace
}  // namespace trelvo
