// Helpers over ONNX Runtime objects that every model wrapper uses: input and output
// names, listing and reading custom model metadata (with the program's fixed fatal
// messages), copies and views of tensors, row repetition, axis swaps, half to float.
#ifndef TRELVO_CSRC_ONNX_UTILS_H_
#define TRELVO_CSRC_ONNX_UTILS_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

// One entry per session input, in order; each pointer points at the string of the same
// index (valid while `names` is unchanged). Runs take the pointers.
void GetInputNames(Ort::Session *session, std::vector<std::string> *names,
                   std::vector<const char *> *name_ptrs);
void GetOutputNames(Ort::Session *session, std::vector<std::string> *names,
                    std::vector<const char *> *name_ptrs);

// Writes "key=value\n" for every custom metadata key, in the order the model lists them.
void PrintModelMetadata(std::ostream &os, const Ort::ModelMetadata &meta_data);

// The value of a custom metadata key; empty when the key is absent.
std::string LookupCustomModelMetaData(const Ort::ModelMetadata &meta_data, const char *key,
                                      OrtAllocator *allocator);

// Metadata readers of the model wrappers. An absent key (or an empty value) is fatal
// unless the reader has a default; so is a value that does not parse.
int32_t ReadMetaDataInt(const Ort::ModelMetadata &meta_data, OrtAllocator *allocator,
                        const char *key);
int32_t ReadMetaDataIntWithDefault(const Ort::ModelMetadata &meta_data, OrtAllocator *allocator,
                                   const char *key, int32_t default_value);
std::string ReadMetaDataString(const Ort::ModelMetadata &meta_data, OrtAllocator *allocator,
                               const char *key);
std::string ReadMetaDataStringAllowEmpty(const Ort::ModelMetadata &meta_data,
                                         OrtAllocator *allocator, const char *key);
// Comma-separated floats, empty fields skipped.
std::vector<float> ReadMetaDataFloats(const Ort::ModelMetadata &meta_data, OrtAllocator *allocator,
                                      const char *key);
// The value cut at commas, empty fields kept.
std::vector<std::string> ReadMetaDataStrings(const Ort::ModelMetadata &meta_data,
                                             OrtAllocator *allocator, const char *key);

// A copy of a float, uint16, int32, int64 or float16 tensor in memory of `allocator`;
// other element types are fatal.
Ort::Value Clone(OrtAllocator *allocator, const Ort::Value *v);

// Clone with the default allocator; an empty value stays empty.
Ort::Value CloneValue(const Ort::Value &v);

// A tensor over the same buffer (float, uint16, int32, int64, bool, float16); it owns
// nothing and is valid only while `v` lives. Other element types are fatal.
Ort::Value View(Ort::Value *v);

// Row i of the float tensor [N, C] repeated splits[i+1] - splits[i] times; `splits` has
// N + 1 non-decreasing entries starting at 0.
Ort::Value RepeatRows(OrtAllocator *allocator, const Ort::Value *v,
                      const std::vector<int32_t> &splits);

// Float tensor [A, B, C] to [B, A, C].
Ort::Value SwapFirstTwoAxes(OrtAllocator *allocator, const Ort::Value *v);

// Float tensor [A, B, C] to [A, C, B].
Ort::Value SwapLastTwoAxes(OrtAllocator *allocator, const Ort::Value *v);

// Writes the transpose of the rows x cols row-major matrix `in`: out[c * out_stride + r] =
// in[r * cols + c] (out_stride >= rows).
void TransposeInto(const float *in, int64_t rows, int64_t cols, int64_t out_stride, float *out);

// The name of a tensor element type as messages show it ("float", "float16", "int64").
const char *ElementTypeName(ONNXTensorElementDataType type);

// A shape as messages show it: "[1, 57, 288]".
std::string ShapeString(const std::vector<int64_t> &shape);

// Throws Ort::Exception naming `what` unless `v` is a tensor of element type `type` with at
// least `min_rank` dimensions: for the outputs of a run whose declared shape left that open.
void CheckTensor(const Ort::Value &v, ONNXTensorElementDataType type, size_t min_rank,
                 const std::string &what);

// IEEE 754 binary16 bit pattern to float, exactly.
float HalfToFloat(uint16_t h);

// Whether an element type holds floats: float32, float16, or uint16 holding float16 bit
// patterns (as the language models' caches and logits may).
bool IsFloatLikeType(int32_t type);

// Ends the process unless `v` (when it is a tensor) lives in host memory; `name` names
// the caller in the message.
void AssertTensorIsCpu(const Ort::Value &v, const char *name);

// A tensor of `shape` over the values at `data` in CPU memory: not copied, so they must
// outlive it. There must be as many values as the shape holds.
template <typename T>
Ort::Value TensorOver(T *data, const std::vector<int64_t> &shape) {
  static const Ort::MemoryInfo cpu =
      Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  int64_t n = 1;
  for (const int64_t d : shape) n *= d;
  return Ort::Value::CreateTensor<T>(cpu, data, static_cast<size_t>(n), shape.data(), shape.size());
}

// The same over all values of `values`, which hold as many values as the shape.
template <typename T>
Ort::Value TensorOver(std::vector<T> *values, const std::vector<int64_t> &shape) {
  return TensorOver(values->data(), shape);
}

}  // namespace trelvo

#endif  // TRELVO_CSRC_ONNX_UTILS_H_
