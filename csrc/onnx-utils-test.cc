/*
 * Tests the ONNX Runtime helpers on two generated models, one with custom metadata and one
 * without, and on tensors built in memory. One environment and both sessions are opened once for
 * the whole suite and released in reverse order. Each test's fixture then takes its own metadata
 * handle from the model that has metadata. Fatal paths run as death tests, which expect exit code
 * 255 and match the logged message. The half-precision test checks every 16-bit pattern against
 * ONNX Runtime's own conversion.
 */
#include "csrc/onnx-utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::ExitedWithCode;

// TRELVO_TEST_MODELS_DIR must be defined when the test is compiled, since it is pasted in as a
// string literal.
const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/runtime-test-models/";

// One environment and the generated models, opened once for all tests.
class OnnxUtilsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The environment has to exist before any session is built on it, so it is created first.
    env_ = std::make_unique<Ort::Env>(ORT_LOGGING_LEVEL_ERROR);
    meta_ = Open("meta.onnx");
    no_meta_ = Open("no-meta.onnx");
  }
  static void TearDownTestSuite() {
    // Sessions are released before the environment they were created in, the reverse of the order
    // in SetUpTestSuite.
    no_meta_.reset();
    meta_.reset();
    env_.reset();
  }
  static std::unique_ptr<Ort::Session> Open(const std::string &name) {
    return std::make_unique<Ort::Session>(*env_, (kModels + name).c_str(), Ort::SessionOptions());
  }

  static std::unique_ptr<Ort::Env> env_;
  static std::unique_ptr<Ort::Session> meta_;
  static std::unique_ptr<Ort::Session> no_meta_;
  Ort::AllocatorWithDefaultOptions allocator_;
  // Initialized per test from the shared session, which works because gtest runs SetUpTestSuite
  // before it constructs any fixture.
  Ort::ModelMetadata meta_data_ = meta_->GetModelMetadata();
};

std::unique_ptr<Ort::Env> OnnxUtilsTest::env_;
std::unique_ptr<Ort::Session> OnnxUtilsTest::meta_;
std::unique_ptr<Ort::Session> OnnxUtilsTest::no_meta_;

Ort::Value FloatTensor(OrtAllocator *allocator, const std::vector<int64_t> &shape) {
  // Element i holds the value i, so a test can read where each output element came from in the
  // input.
  Ort::Value v = Ort::Value::CreateTensor<float>(allocator, shape.data(), shape.size());
  const size_t n = v.GetTensorTypeAndShapeInfo().GetElementCount();
  float *p = v.GetTensorMutableData<float>();
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<float>(i);
  return v;
}

std::vector<float> Data(const Ort::Value &v) {
  const float *p = v.GetTensorData<float>();
  return {p, p + v.GetTensorTypeAndShapeInfo().GetElementCount()};
}

std::vector<int64_t> Shape(const Ort::Value &v) { return v.GetTensorTypeAndShapeInfo().GetShape(); }

TEST_F(OnnxUtilsTest, InputAndOutputNames) {
  // Starts with a stale entry to show that GetInputNames replaces the contents rather than
  // appending to them.
  std::vector<std::string> names = {"stale"};
  std::vector<const char *> ptrs;
  GetInputNames(meta_.get(), &names, &ptrs);
  EXPECT_THAT(names, ElementsAre("x", "x_lens"));
  ASSERT_EQ(ptrs.size(), 2u);
  EXPECT_STREQ(ptrs[1], "x_lens");
  // The pointers must point into the strings held in `names`, not into separate copies.
  EXPECT_EQ(ptrs[0], names[0].c_str());
  GetOutputNames(meta_.get(), &names, &ptrs);
  EXPECT_THAT(names, ElementsAre("y", "y_lens"));
}

TEST_F(OnnxUtilsTest, PrintAndLookUpMetadata) {
  std::ostringstream os;
  PrintModelMetadata(os, meta_data_);
  const std::string listing = os.str();
  EXPECT_THAT(listing, ::testing::HasSubstr("vocab_size=500\n"));
  EXPECT_THAT(listing, ::testing::HasSubstr("empty=\n"));
  // Nine newlines mean one line per metadata key, and "empty=" shows that a key with an empty
  // value is still listed.
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 9);
  std::ostringstream none;
  PrintModelMetadata(none, no_meta_->GetModelMetadata());
  EXPECT_EQ(none.str(), "");
  EXPECT_EQ(LookupCustomModelMetaData(meta_data_, "model_type", allocator_), "test");
  EXPECT_EQ(LookupCustomModelMetaData(meta_data_, "absent", allocator_), "");
  // A key that is missing and a key whose value is empty both come back as "".
  EXPECT_EQ(LookupCustomModelMetaData(meta_data_, "empty", allocator_), "");
}

TEST_F(OnnxUtilsTest, MetadataReaders) {
  EXPECT_EQ(ReadMetaDataInt(meta_data_, allocator_, "vocab_size"), 500);
  // The value stored under "quoted" still reads as the integer 7.
  EXPECT_EQ(ReadMetaDataInt(meta_data_, allocator_, "quoted"), 7);
  EXPECT_EQ(ReadMetaDataIntWithDefault(meta_data_, allocator_, "absent", 80), 80);
  // An empty value falls back to the default in the same way as a missing key.
  EXPECT_EQ(ReadMetaDataIntWithDefault(meta_data_, allocator_, "empty", 80), 80);
  EXPECT_EQ(ReadMetaDataIntWithDefault(meta_data_, allocator_, "vocab_size", 80), 500);
  EXPECT_EQ(ReadMetaDataString(meta_data_, allocator_, "model_type"), "test");
  EXPECT_EQ(ReadMetaDataStringAllowEmpty(meta_data_, allocator_, "absent"), "");
  EXPECT_THAT(ReadMetaDataFloats(meta_data_, allocator_, "floats"), ElementsAre(0.5f, 1.0f, 2.0f));
  // The empty middle field of the stored list is kept as an empty string.
  EXPECT_THAT(ReadMetaDataStrings(meta_data_, allocator_, "strings"), ElementsAre("a", "", "b"));
}

using OnnxUtilsDeathTest = OnnxUtilsTest;

// Each case runs in a child process. The expected text is a regular expression that is searched
// for in that child's log output. The float reader's message has no quotes around the key, unlike
// the other readers' messages.
TEST_F(OnnxUtilsDeathTest, MetadataReadersFailFatally) {
  const struct {
    std::function<void()> read;
    const char *message;
  } cases[] = {
      {[&] { ReadMetaDataInt(meta_data_, allocator_, "absent"); },
       "'absent' does not exist in the metadata\n"},
      {[&] { ReadMetaDataInt(meta_data_, allocator_, "empty"); },
       "'empty' does not exist in the metadata\n"},
      {[&] { ReadMetaDataInt(meta_data_, allocator_, "negative"); },
       "Invalid value -3 for 'negative'\n"},
      {[&] { ReadMetaDataIntWithDefault(meta_data_, allocator_, "not_int", 5); },
       "Invalid value -1 for 'not_int'\n"},
      {[&] { ReadMetaDataString(meta_data_, allocator_, "absent"); },
       "'absent' does not exist in the metadata\n"},
      {[&] { ReadMetaDataFloats(meta_data_, allocator_, "absent"); },
       " absent does not exist in the metadata\n"},
      {[&] { ReadMetaDataFloats(meta_data_, allocator_, "bad_floats"); },
       "Invalid value '1,x' for 'bad_floats'\n"},
      {[&] { ReadMetaDataStrings(meta_data_, allocator_, "absent"); },
       "'absent' does not exist in the metadata\n"},
  };
  // Exit code 255 is what TRELVO_FATAL produces here. "not_int" reports -1 because text that does
  // not parse becomes -1 before the range check.
  for (const auto &c : cases) EXPECT_EXIT(c.read(), ExitedWithCode(255), c.message);
}

TEST_F(OnnxUtilsTest, CloneCopiesAndViewShares) {
  Ort::Value v = FloatTensor(allocator_, {2, 3});
  Ort::Value copy = Clone(allocator_, &v);
  Ort::Value view = View(&v);
  // Written after both derived values exist: the clone keeps the old value 0, while the view sees
  // the 42 because it shares the buffer.
  v.GetTensorMutableData<float>()[0] = 42;
  EXPECT_EQ(Shape(copy), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(Data(copy)[0], 0.0f);
  EXPECT_EQ(Data(view)[0], 42.0f);
  EXPECT_EQ(Shape(view), (std::vector<int64_t>{2, 3}));
  // A null value clones to a null value.
  EXPECT_FALSE(CloneValue(Ort::Value(nullptr)));
  EXPECT_EQ(Data(CloneValue(v)), Data(v));

  const std::array<int64_t, 1> shape = {3};
  Ort::Value ints = Ort::Value::CreateTensor<int64_t>(allocator_, shape.data(), 1);
  ints.GetTensorMutableData<int64_t>()[2] = -5;
  EXPECT_EQ(Clone(allocator_, &ints).GetTensorData<int64_t>()[2], -5);
  Ort::Value flags = Ort::Value::CreateTensor<bool>(allocator_, shape.data(), 1);
  // A bool tensor can be viewed, and its view points at the very same data.
  EXPECT_EQ(View(&flags).GetTensorData<bool>(), flags.GetTensorData<bool>());
}

TEST_F(OnnxUtilsDeathTest, CloneOfBoolAndViewOfDoubleAreFatal) {
  const std::array<int64_t, 1> shape = {3};
  Ort::Value flags = Ort::Value::CreateTensor<bool>(allocator_, shape.data(), 1);
  // The message carries the element type's numeric enum value. The doubled newline comes from the
  // format string's own "\n" plus the newline the log adds.
  EXPECT_EXIT(Clone(allocator_, &flags), ExitedWithCode(255), "Unsupported type: 9\n\n");
  Ort::Value doubles = Ort::Value::CreateTensor<double>(allocator_, shape.data(), 1);
  EXPECT_EXIT(View(&doubles), ExitedWithCode(255), "Unsupported type: 11\n\n");
}

TEST_F(OnnxUtilsTest, RepeatRows) {
  const Ort::Value rows = FloatTensor(allocator_, {2, 2});  // r0 = 0 1, r1 = 2 3
  // Splits {0, 2, 3} repeat row 0 twice (2 - 0) and row 1 once (3 - 2), which gives 3 rows.
  const Ort::Value a = RepeatRows(allocator_, &rows, {0, 2, 3});
  EXPECT_EQ(Shape(a), (std::vector<int64_t>{3, 2}));
  EXPECT_EQ(Data(a), (std::vector<float>{0, 1, 0, 1, 2, 3}));
  const Ort::Value b = RepeatRows(allocator_, &rows, {0, 0, 1});
  // Splits {0, 0, 1} repeat row 0 zero times, so only row 1 (2 3) remains.
  EXPECT_EQ(Data(b), (std::vector<float>{2, 3}));
}

TEST_F(OnnxUtilsTest, SwapAxes) {
  const Ort::Value v = FloatTensor(allocator_, {2, 3, 4});
  const Ort::Value first = SwapFirstTwoAxes(allocator_, &v);
  const Ort::Value last = SwapLastTwoAxes(allocator_, &v);
  EXPECT_EQ(Shape(first), (std::vector<int64_t>{3, 2, 4}));
  EXPECT_EQ(Shape(last), (std::vector<int64_t>{2, 4, 3}));
  const std::vector<float> in = Data(v), f = Data(first), l = Data(last);
  for (int a = 0; a < 2; ++a) {
    for (int b = 0; b < 3; ++b) {
      for (int c = 0; c < 4; ++c) {
        // Each input index (a, b, c) must appear at (b, a, c) in the first result and at (a, c, b)
        // in the second.
        const float x = in[(a * 3 + b) * 4 + c];
        EXPECT_EQ(f[(b * 2 + a) * 4 + c], x);
        EXPECT_EQ(l[(a * 4 + c) * 3 + b], x);
      }
    }
  }
}

TEST_F(OnnxUtilsTest, SwapAxesRefusesOtherRanksInsteadOfReadingPastTheShape) {
  // A rank-2 tensor must throw rather than be read as if it had three dimensions.
  const Ort::Value samples = FloatTensor(allocator_, {1, 400});
  EXPECT_THROW(SwapLastTwoAxes(allocator_, &samples), std::invalid_argument);
  EXPECT_THROW(SwapFirstTwoAxes(allocator_, &samples), std::invalid_argument);
}

TEST_F(OnnxUtilsTest, SwapLastTwoAxesAcrossTiles) {
  // With 70 rows the transpose works in tiles 0-31, 32-63 and a partial tile 64-69, so the tile
  // edges are covered.
  const Ort::Value v = FloatTensor(allocator_, {2, 70, 3});  // more rows than one tile
  const std::vector<float> in = Data(v), out = Data(SwapLastTwoAxes(allocator_, &v));
  for (int a = 0; a < 2; ++a) {
    for (int b = 0; b < 70; ++b) {
      for (int c = 0; c < 3; ++c) EXPECT_EQ(out[(a * 3 + c) * 70 + b], in[(a * 70 + b) * 3 + c]);
    }
  }
}

TEST(HalfToFloatTest, ExactConversion) {
  EXPECT_EQ(HalfToFloat(0x3C00), 1.0f);
  EXPECT_EQ(HalfToFloat(0xC000), -2.0f);
  // 0x0001 is the smallest subnormal half, 2^-24. 0x03FF is the largest subnormal and 0x7BFF the
  // largest finite value.
  EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));
  EXPECT_EQ(HalfToFloat(0x03FF), std::ldexp(1023.0f, -24));
  EXPECT_EQ(HalfToFloat(0x7BFF), 65504.0f);
  EXPECT_EQ(HalfToFloat(0x7C00), std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(HalfToFloat(0x7E01)));
  // The sign of zero must survive the conversion, and signbit is what tells -0 from +0.
  const float negative_zero = HalfToFloat(0x8000);
  EXPECT_EQ(negative_zero, 0.0f);
  EXPECT_TRUE(std::signbit(negative_zero));
  // Every pattern agrees with ONNX Runtime's own conversion.
  for (uint32_t h = 0; h <= 0xFFFF; ++h) {
    const float expected = Ort::Float16_t::FromBits(static_cast<uint16_t>(h)).ToFloat();
    const float got = HalfToFloat(static_cast<uint16_t>(h));
    // NaN never compares equal to itself, so NaN results are only checked to still be NaN.
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(got)) << h;
    } else {
      EXPECT_EQ(got, expected) << h;
    }
  }
}

}  // namespace
}  // namespace trelvo
