/*
 * Helpers shared by the ONNX Runtime model wrappers. They copy session input and output names into
 * owned strings with matching C pointers, and read custom metadata as integers, strings and lists,
 * where a missing or bad value is fatal. They also copy or alias tensors, reorder float tensors by
 * repeating rows or swapping axes through a tiled transpose, describe and check tensor types,
 * convert half-precision bits to float, and insist on CPU memory. Every metadata reader goes
 * through LookupCustomModelMetaData, which turns a missing key into "", so an absent key and an
 * empty value are treated alike.
 */
#include "csrc/onnx-utils.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

#include "csrc/log.h"
#include "csrc/text-utils.h"

namespace trelvo {
namespace {

// Bytes per element of the element types the helpers handle; 0 for any other type
// (and for bool when `with_bool` is false).
size_t ElementSize(ONNXTensorElementDataType type, bool with_bool) {
  // UINT16 is sized like FLOAT16 because both are 2-byte types. A size of 0 is what makes Clone
  // and View refuse a type, for example double.
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
      return 4;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
      return 2;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
      return 8;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
      return with_bool ? 1 : 0;
    default:
      return 0;
  }
}

template <typename GetName>
void GetNames(size_t count, GetName get_name, std::vector<std::string> *names,
              std::vector<const char *> *name_ptrs) {
  // Both vectors are resized before any pointer is taken. This overwrites stale entries, and
  // `names` is not reallocated afterwards, so each pointer stays valid until `names` is next
  // changed.
  names->resize(count);
  name_ptrs->resize(count);
  for (size_t i = 0; i < count; ++i) {
    (*names)[i] = get_name(i).get();
    (*name_ptrs)[i] = (*names)[i].c_str();
  }
}

// The metadata value of `key`, fatal when it is absent or empty.
std::string RequireMetaData(const Ort::ModelMetadata &meta_data, OrtAllocator *allocator,
                            const char *key) {
  std::string value = LookupCustomModelMetaData(meta_data, key, allocator);
  // An empty value is refused just like a missing key, because the lookup cannot tell the two
  // apart.
  if (value.empty()) TRELVO_FATAL("'%s' does not exist in the metadata", key);
  return value;
}

int32_t ParseMetaDataInt(const std::string &value, const char *key) {
  // Text that does not parse becomes -1, so it gets the same "Invalid value" fatal as a real
  // negative such as "-3". Zero is accepted.
  const int32_t n = StringToIntOr(value, -1);
  if (n < 0) TRELVO_FATAL("Invalid value %d for '%s'", n, key);
  return n;
}

Ort::Value NewFloatTensor(OrtAllocator *allocator, const std::vector<int64_t> &shape) {
  return Ort::Value::CreateTensor<float>(allocator, shape.data(), shape.size());
}

// The dimensions of a 3-D tensor; any other rank is refused rather than read past.
std::array<int64_t, 3> Dims3(const Ort::Value *v) {
  // Checking the rank first keeps the callers from indexing shape[2] of a shorter shape. For
  // example, {1, 400} throws here.
  const std::vector<int64_t> shape = v->GetTensorTypeAndShapeInfo().GetShape();
  if (shape.size() != 3) {
    throw std::invalid_argument("Expected a 3-D tensor. Given a tensor with " +
                                std::to_string(shape.size()) + " dimensions");
  }
  return {shape[0], shape[1], shape[2]};
}

}  // namespace

void GetInputNames(Ort::Session *session, std::vector<std::string> *names,
                   std::vector<const char *> *name_ptrs) {
  // The names come back in allocator-owned buffers, which are freed when each returned pointer
  // dies. GetNames copies them into std::string before that happens.
  Ort::AllocatorWithDefaultOptions allocator;
  GetNames(
      session->GetInputCount(),
      [&](size_t i) { return session->GetInputNameAllocated(i, allocator); }, names, name_ptrs);
}

void GetOutputNames(Ort::Session *session, std::vector<std::string> *names,
                    std::vector<const char *> *name_ptrs) {
  Ort::AllocatorWithDefaultOptions allocator;
  GetNames(
      session->GetOutputCount(),
      [&](size_t i) { return session->GetOutputNameAllocated(i, allocator); }, names, name_ptrs);
}

void PrintModelMetadata(std::ostream &os, const Ort::ModelMetadata &meta_data) {
  Ort::AllocatorWithDefaultOptions allocator;
  // Prints one "key=value" line per key in the order ONNX Runtime lists the keys. Each key is
  // looked up again to get its value, and a model with no custom metadata writes nothing.
  for (const auto &key : meta_data.GetCustomMetadataMapKeysAllocated(allocator)) {
    os << key.get() << "=" << LookupCustomModelMetaData(meta_data, key.get(), allocator) << "\n";
  }
}

std::string LookupCustomModelMetaData(const Ort::ModelMetadata &meta_data, const char *key,
                                      OrtAllocator *allocator) {
  const Ort::AllocatedStringPtr value = meta_data.LookupCustomMetadataMapAllocated(key, allocator);
  // A missing key comes back as a null pointer and becomes "". The std::string is built from a C
  // string, so it stops at the first NUL.
  return value ? std::string(value.get()) : std::string();
}

int32_t ReadMetaDataInt(const Ort::ModelMetadata &meta_data, OrtAllocator *allocator,
                        const char *key) {
  return ParseMetaDataInt(RequireMetaData(meta_data, allocator, key), key);
}

int32_t ReadMetaDataIntWithDefault(const Ort::ModelMetadata &meta_data, OrtAllocator *allocator,
                                   const char *key, int32_t default_value) {
  const std::string value = LookupCustomModelMetaData(meta_data, key, allocator);
  // Only a non-empty value is parsed, so a present value must still be a non-negative integer.
  return value.empty() ? default_value : ParseMetaDataInt(value, key);
}

std::string ReadMetaDataString(const Ort::ModelMetadata &meta_data, OrtAllocator *allocator,
                               const char *key) {
  return RequireMetaData(meta_data, allocator, key);
}

std::string ReadMetaDataStringAllowEmpty(const Ort::ModelMetadata &meta_data,
                                         OrtAllocator *allocator, const char *key) {
  return LookupCustomModelMetaData(meta_data, key, allocator);
}

std::vector<float> ReadMetaDataFloats(const Ort::ModelMetadata &meta_data, OrtAllocator *allocator,
                                      const char *key) {
  const std::string value = LookupCustomModelMetaData(meta_data, key, allocator);
  // This message differs from RequireMetaData's: the key has no quotes around it.
  if (value.empty()) TRELVO_FATAL("%s does not exist in the metadata", key);
  std::vector<float> floats;
  // A list with any field that does not parse is fatal, for example "1,x".
  if (!SplitStringToFloats(value, &floats)) {
    TRELVO_FATAL("Invalid value '%s' for '%s'", value.c_str(), key);
  }
  return floats;
}

std::vector<std::string> ReadMetaDataStrings(const Ort::ModelMetadata &meta_data,
                                             OrtAllocator *allocator, const char *key) {
  std::vector<std::string> fields;
  // The test shows that empty fields between commas are kept, so "a,,b" gives three fields.
  SplitStringToVector(RequireMetaData(meta_data, allocator, key), ",", false, &fields);
  return fields;
}

Ort::Value Clone(OrtAllocator *allocator, const Ort::Value *v) {
  const auto info = v->GetTensorTypeAndShapeInfo();
  const ONNXTensorElementDataType type = info.GetElementType();
  const size_t element_size = ElementSize(type, false);
  // Bool is refused here (with_bool is false), even though View accepts it.
  if (element_size == 0) TRELVO_FATAL("Unsupported type: %d\n", static_cast<int>(type));
  const std::vector<int64_t> shape = info.GetShape();
  // A new buffer from `allocator` with the same shape and type, so the result does not depend on
  // `v` afterwards.
  Ort::Value ans = Ort::Value::CreateTensor(allocator, shape.data(), shape.size(), type);
  const size_t bytes = info.GetElementCount() * element_size;
  // The copy is skipped for an empty tensor, since memcpy needs valid pointers even when it copies
  // zero bytes.
  if (bytes > 0) std::memcpy(ans.GetTensorMutableRawData(), v->GetTensorRawData(), bytes);
  return ans;
}

Ort::Value CloneValue(const Ort::Value &v) {
  // A null value is passed through as null without allocating anything.
  if (!v) return Ort::Value(nullptr);
  Ort::AllocatorWithDefaultOptions allocator;
  return Clone(allocator, &v);
}

Ort::Value View(Ort::Value *v) {
  const auto info = v->GetTensorTypeAndShapeInfo();
  const ONNXTensorElementDataType type = info.GetElementType();
  const size_t element_size = ElementSize(type, true);
  if (element_size == 0) TRELVO_FATAL("Unsupported type: %d\n", static_cast<int>(type));
  const std::vector<int64_t> shape = info.GetShape();
  // Wraps `v`'s own buffer and memory info without copying. The view is usable only while `v`
  // keeps that buffer, and writes made through either one show in both.
  return Ort::Value::CreateTensor(v->GetTensorMemoryInfo(), v->GetTensorMutableRawData(),
                                  info.GetElementCount() * element_size, shape.data(), shape.size(),
                                  type);
}

Ort::Value RepeatRows(OrtAllocator *allocator, const Ort::Value *v,
                      const std::vector<int32_t> &splits) {
  // `v` is read as a 2-D float tensor. Its rows are copied whole, num_cols floats at a time.
  const int64_t num_cols = v->GetTensorTypeAndShapeInfo().GetShape()[1];
  // `splits` are cumulative boundaries and must not be empty. The last boundary is the number of
  // output rows, and row i is written splits[i + 1] - splits[i] times.
  Ort::Value ans = NewFloatTensor(allocator, {splits.back(), num_cols});
  const float *in = v->GetTensorData<float>();
  float *out = ans.GetTensorMutableData<float>();
  // `in` moves on by one row per split interval, so `v` must have at least splits.size() - 1 rows.
  for (size_t i = 0; i + 1 < splits.size(); ++i, in += num_cols) {
    for (int32_t k = splits[i]; k < splits[i + 1]; ++k, out += num_cols) {
      std::copy(in, in + num_cols, out);
    }
  }
  return ans;
}

Ort::Value SwapFirstTwoAxes(OrtAllocator *allocator, const Ort::Value *v) {
  const auto [a_dim, b_dim, c_dim] = Dims3(v);
  Ort::Value ans = NewFloatTensor(allocator, {b_dim, a_dim, c_dim});
  const float *in = v->GetTensorData<float>();
  float *out = ans.GetTensorMutableData<float>();
  for (int64_t b = 0; b < b_dim; ++b) {
    for (int64_t a = 0; a < a_dim; ++a, out += c_dim) {
      // The output is written in order (b, a, c), and each run of c_dim floats is read from input
      // position (a, b, c).
      const float *row = in + (a * b_dim + b) * c_dim;
      std::copy(row, row + c_dim, out);
    }
  }
  return ans;
}

Ort::Value SwapLastTwoAxes(OrtAllocator *allocator, const Ort::Value *v) {
  const auto [a_dim, b_dim, c_dim] = Dims3(v);
  Ort::Value ans = NewFloatTensor(allocator, {a_dim, c_dim, b_dim});
  const float *in = v->GetTensorData<float>();
  float *out = ans.GetTensorMutableData<float>();
  for (int64_t a = 0; a < a_dim; ++a) {
    // Each of the a_dim blocks is a b_dim x c_dim matrix, transposed into c_dim x b_dim rows that
    // are b_dim wide.
    TransposeInto(in + a * b_dim * c_dim, b_dim, c_dim, b_dim, out + a * c_dim * b_dim);
  }
  return ans;
}

// Writes out[c * out_stride + r] = in[r * cols + c]. An out_stride larger than `rows` lets the
// result go into wider rows, and it must be at least `rows`.
void TransposeInto(const float *in, int64_t rows, int64_t cols, int64_t out_stride, float *out) {
  // In tiles of kTile rows of the input, so that the rows being read stay in the cache
  // while every column of them is written out.
  constexpr int64_t kTile = 32;
  for (int64_t r0 = 0; r0 < rows; r0 += kTile) {
    // The last tile may be short. For example, with 70 rows the tiles are [0, 32), [32, 64) and
    // [64, 70).
    const int64_t r1 = std::min(rows, r0 + kTile);
    for (int64_t c = 0; c < cols; ++c) {
      for (int64_t r = r0; r < r1; ++r) out[c * out_stride + r] = in[r * cols + c];
    }
  }
}

std::string ShapeString(const std::vector<int64_t> &shape) {
  std::string dims;
  // {2, -1, 80} gives "[2, -1, 80]", and an empty shape gives "[]".
  for (const int64_t d : shape) dims += (dims.empty() ? "" : ", ") + std::to_string(d);
  return "[" + dims + "]";
}

const char *ElementTypeName(ONNXTensorElementDataType type) {
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
      return "float";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
      return "float16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
      return "double";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16:
      return "bfloat16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8:
      return "int8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
      return "uint8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16:
      return "int16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16:
      return "uint16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
      return "int32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
      return "int64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
      return "bool";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING:
      return "string";
    default:
      // Any element type not listed above gets this generic name.
      return "another type";
  }
}

void CheckTensor(const Ort::Value &v, ONNXTensorElementDataType type, size_t min_rank,
                 const std::string &what) {
  // A non-tensor value, and a tensor of the wrong element type or with too few dimensions, both
  // raise Ort::Exception with ORT_INVALID_GRAPH. The message reports the element types as their
  // numeric enum values.
  if (!v.IsTensor()) throw Ort::Exception(what + " is not a tensor", ORT_INVALID_GRAPH);
  const auto info = v.GetTensorTypeAndShapeInfo();
  const size_t rank = info.GetDimensionsCount();
  if (info.GetElementType() != type || rank < min_rank) {
    throw Ort::Exception(what + " has element type " + std::to_string(info.GetElementType()) +
                             " and " + std::to_string(rank) +
                             " dimensions; expected element type " + std::to_string(type) +
                             " and at least " + std::to_string(min_rank) + " dimensions",
                         ORT_INVALID_GRAPH);
  }
}

// A half has 1 sign bit, 5 exponent bits with bias 15 and 10 mantissa bits. A float has 8 exponent
// bits with bias 127 and 23 mantissa bits, so the mantissa moves up 13 bits and the exponent is
// rebiased.
float HalfToFloat(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000) << 16;
  const uint32_t exponent = (h >> 10) & 0x1F;
  uint32_t mantissa = h & 0x3FF;
  uint32_t bits;
  if (exponent == 0 && mantissa == 0) {
    // Only the sign is kept, so -0 stays negative.
    bits = sign;
  } else if (exponent == 0) {
    // Subnormal: shift the mantissa up until its leading one is the implicit bit.
    int e = -1;
    do {
      ++e;
      mantissa <<= 1;
    } while ((mantissa & 0x400) == 0);
    // For example, 0x0001 shifts 10 times until bit 10 is set, so e = 9. The exponent becomes 127
    // - 15 - 9 = 103, giving 2^-24, and the fraction is 0.
    bits = sign | static_cast<uint32_t>(127 - 15 - e) << 23 | (mantissa & 0x3FF) << 13;
  } else if (exponent == 31) {
    // Exponent 31 maps to the float's all-ones exponent. Mantissa 0 gives infinity, and any other
    // mantissa gives NaN with its payload moved up.
    bits = sign | 0x7F800000u | mantissa << 13;
  } else {
    // 112 is 127 - 15. For example, 0x3C00 has exponent 15, which becomes 127, so the value is
    // 1.0.
    bits = sign | (exponent + 112) << 23 | mantissa << 13;
  }
  float f;
  // memcpy reinterprets the bits as a float without breaking the aliasing rules.
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

bool IsFloatLikeType(int32_t type) {
  // UINT16 counts as float-like, just as ElementSize sizes it alongside FLOAT16.
  return type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT ||
         type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16 ||
         type == ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16;
}

void AssertTensorIsCpu(const Ort::Value &v, const char *name) {
  // A null value or a non-tensor passes without a check. Only a tensor in non-CPU memory is fatal.
  if (v == nullptr || !v.IsTensor()) return;
  const Ort::ConstMemoryInfo info = v.GetTensorMemoryInfo();
  const OrtMemoryInfoDeviceType type = info.GetDeviceType();
  if (type != OrtMemoryInfoDeviceType_CPU) {
    TRELVO_FATAL("%s: expected CPU tensor but got device_type=%d device_id=%d", name,
                 static_cast<int32_t>(type), info.GetDeviceId());
  }
}

}  // namespace trelvo
