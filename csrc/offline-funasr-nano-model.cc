/*
 * Wraps three ONNX Runtime sessions for speech recognition with a language model: an encoder
 * adaptor that turns stacked audio features into embeddings, a token embedding table, and a
 * language model that decodes one or more positions at a time against a key/value cache. The
 * constructor loads and cross-checks all three sessions, reading window sizes, layer count and
 * cache capacity from their metadata and declared shapes, and stops with a fatal error on any
 * mismatch. A decode step feeds the embeddings, a mask resized to the model's length, the cache
 * position and every layer's cached key and value, then gets back logits plus per-layer deltas;
 * the caller writes the deltas into the cache with ApplyKvDeltaInplace before the next step. Free
 * helpers convert float tensors between float32 and float16 and widen or resize attention masks on
 * the host.
 */
#include "csrc/offline-funasr-nano-model.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iomanip>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include "csrc/available-memory.h"
#include "csrc/file-utils.h"
#include "csrc/kv-delta-cache.h"
#include "csrc/log.h"
#include "csrc/model-session.h"
#include "csrc/onnx-utils.h"
#include "csrc/text-utils.h"

namespace trelvo {
namespace {

// Step names that tag the log and fatal messages of each set-up phase and are handed to the
// sessions they create.
constexpr char kInitEncoderAdaptor[] = "InitEncoderAdaptor";
constexpr char kInitLlm[] = "InitLlm";
// The language model's checks belong to the set-up from its session, and the checks of a
// run's outputs to the run.
constexpr char kSetupLlm[] = "SetupLlmFromSession";
constexpr char kForwardLLM[] = "ForwardLLM";
constexpr char kInitEmbedding[] = "InitEmbedding";
// The name ONNX Runtime's own log lines give the sessions of this model.
constexpr char kLogId[] = "funasr-nano";

// Short aliases for element types; kUint16 is treated like float16 wherever a half type is
// accepted, so raw 16-bit data counts as half-precision bits.
constexpr auto kFloat = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
constexpr auto kFloat16 = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16;
constexpr auto kUint16 = ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16;
constexpr auto kInt32 = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;
constexpr auto kInt64 = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;

// Language-model inputs before the first past key: inputs_embeds, mask, cache position.
constexpr int32_t kNumLlmFixedInputs = 3;

bool IsTensor(const Ort::Value &v) { return v != nullptr && v.IsTensor(); }

// At least one dimension and none below 1.
bool HasElements(const std::vector<int64_t> &shape) {
  // For example {1, 5, 8} passes, while {} and {1, 0, 8} fail, so a dynamic or empty tensor never
  // reaches code that reads its elements.
  return !shape.empty() &&
         std::all_of(shape.begin(), shape.end(), [](int64_t d) { return d >= 1; });
}

std::vector<int64_t> ShapeOf(const Ort::Value &v) {
  return v.GetTensorTypeAndShapeInfo().GetShape();
}

ONNXTensorElementDataType TypeOf(const Ort::Value &v) {
  return v.GetTensorTypeAndShapeInfo().GetElementType();
}

// Both report two bytes per element, which ElementSize and AllocTensorByElemType rely on.
bool IsHalfType(ONNXTensorElementDataType t) { return t == kFloat16 || t == kUint16; }

// Bytes per element of a float-like cache tensor: float32, or float16 bits.
size_t ElementSize(ONNXTensorElementDataType t) { return t == kFloat ? 4 : 2; }

// The weights file that an exported language model keeps beside it: the path with
// ".onnx" replaced by ".data", or with ".data" appended to any other name.
std::string ExternalDataPath(const std::string &llm) {
  // For example "llm.onnx" gives "llm.data" and "llm.int8" gives "llm.int8.data".
  return EndsWith(llm, ".onnx") ? llm.substr(0, llm.size() - 5) + ".data" : llm + ".data";
}

// The "cannot be read" case of a cast: the input comes back unchanged.
bool Castable(const Ort::Value &v) { return IsTensor(v) && HasElements(ShapeOf(v)); }

}  // namespace

// Converts an IEEE 754 single to half-precision bits. The float exponent is biased by 127 and the
// half exponent by 15, so e >= 143 (unbiased 16 or more) overflows to infinity, e >= 113 gives a
// normal half and e from 102 to 112 a subnormal; anything smaller becomes a signed zero. For
// example 1.0f (e = 127, m = 0) gives he = 15, hm = 0, so 0x3C00.
uint16_t FloatToHalf(float f) {
  uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof(bits));
  const auto sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
  const uint32_t e = (bits >> 23) & 0xFF;
  const uint32_t m = bits & 0x7FFFFF;
  // All-ones exponent: infinity stays infinity, and a NaN keeps a nonzero mantissa so it stays a
  // NaN.
  if (e == 255) return sign | (m == 0 ? 0x7C00 : 0x7C01);
  if (e >= 143) return sign | 0x7C00;
  if (e >= 113) {
    uint32_t he = e - 112;
    uint32_t hm = m >> 13;
    // Rounds half up on the first dropped mantissa bit; a carry out of the 10-bit mantissa moves
    // up one exponent, and a carry past the largest exponent gives infinity.
    if (m & 0x1000) {
      if (++hm == 0x400) {
        hm = 0;
        if (++he >= 31) return sign | 0x7C00;
      }
    }
    return static_cast<uint16_t>(sign | (he << 10) | hm);
  }
  if (e >= 102) {
    // Restores the implicit leading 1 and shifts it into the subnormal range: e = 112 (2^-15)
    // gives shift 14, so 0x800000 >> 14 = 0x200, which is 2^-15 as a half subnormal.
    const uint32_t mant = m | 0x800000;
    const uint32_t shift = 126 - e;
    uint32_t hm = mant >> shift;
    if ((mant >> (shift - 1)) & 1) ++hm;  // 0x400 is the smallest normal value
    return static_cast<uint16_t>(sign | hm);
  }
  return sign;
}

namespace {

// The empty tensor that a float cast named `name` writes into: of `out_type` and the
// shape of `v`; nothing (logged) when `v` is not float-like.
std::optional<Ort::Value> CastTarget(const Ort::Value &v, ONNXTensorElementDataType out_type,
                                     OrtAllocator *allocator, const char *name) {
  // Checks that the tensor is in host memory before its bytes are read by the casts.
  const ONNXTensorElementDataType type = TypeOf(v);
  AssertTensorIsCpu(v, name);
  if (!IsFloatLikeType(type)) {
    TRELVO_LOGE_IN(name, "%s: unsupported input elem_type=%d", name, static_cast<int32_t>(type));
    return std::nullopt;
  }
  const std::vector<int64_t> shape = ShapeOf(v);
  return Ort::Value::CreateTensor(allocator, shape.data(), shape.size(), out_type);
}

}  // namespace

// Always returns a new float32 tensor for a readable float-like input, even when it is already
// float32; half inputs are widened element by element through HalfToFloat.
Ort::Value CastToFloat32(Ort::Value v, OrtAllocator *allocator) {
  if (!Castable(v)) return v;
  std::optional<Ort::Value> out = CastTarget(v, kFloat, allocator, "CastToFloat32");
  if (!out) return v;
  const size_t n = out->GetTensorTypeAndShapeInfo().GetElementCount();
  float *dst = out->GetTensorMutableData<float>();
  if (TypeOf(v) == kFloat) {
    std::copy_n(v.GetTensorData<float>(), n, dst);
  } else {
    const auto *src = static_cast<const uint16_t *>(v.GetTensorRawData());
    std::transform(src, src + n, dst, HalfToFloat);
  }
  return std::move(*out);
}

// Float32 inputs are narrowed through FloatToHalf; float16 or uint16 inputs already hold half
// bits, so their bytes are copied as they are into a tensor now typed float16.
Ort::Value CastToFloat16(Ort::Value v, OrtAllocator *allocator) {
  if (!Castable(v)) return v;
  std::optional<Ort::Value> out = CastTarget(v, kFloat16, allocator, "CastToFloat16");
  if (!out) return v;
  const size_t n = out->GetTensorTypeAndShapeInfo().GetElementCount();
  auto *dst = static_cast<uint16_t *>(out->GetTensorMutableRawData());
  if (TypeOf(v) == kFloat) {
    const float *src = v.GetTensorData<float>();
    std::transform(src, src + n, dst, FloatToHalf);
  } else {
    std::memcpy(dst, v.GetTensorRawData(), n * sizeof(uint16_t));
  }
  return std::move(*out);
}

// A value already of the expected type, or one that is not a tensor, passes through untouched;
// only float32 and float16 are possible targets, and any other target is logged and leaves the
// input unchanged.
Ort::Value CastFloatLikeForExpected(Ort::Value v, ONNXTensorElementDataType expected,
                                    OrtAllocator *allocator) {
  if (!IsTensor(v) || TypeOf(v) == expected) return v;
  if (expected == kFloat16) return CastToFloat16(std::move(v), allocator);
  if (expected == kFloat) return CastToFloat32(std::move(v), allocator);
  TRELVO_LOGE("CastFloatLikeForExpected: unsupported expected elem_type=%d",
              static_cast<int32_t>(expected));
  return v;
}

// Only int32 masks are widened to int64; other types are logged and returned as they are, so the
// caller must still check the type afterwards.
Ort::Value CastMaskToInt64IfNeeded(Ort::Value mask, OrtAllocator *allocator) {
  if (!Castable(mask) || TypeOf(mask) == kInt64) return mask;
  AssertTensorIsCpu(mask, "CastMaskToInt64IfNeeded");
  const ONNXTensorElementDataType type = TypeOf(mask);
  if (type != kInt32) {
    TRELVO_LOGE("attention_mask elem_type=%d not supported, expected int64",
                static_cast<int32_t>(type));
    return mask;
  }
  const std::vector<int64_t> shape = ShapeOf(mask);
  Ort::Value out = Ort::Value::CreateTensor<int64_t>(allocator, shape.data(), shape.size());
  const size_t n = out.GetTensorTypeAndShapeInfo().GetElementCount();
  const int32_t *src = mask.GetTensorData<int32_t>();
  std::copy(src, src + n, out.GetTensorMutableData<int64_t>());
  return out;
}

// Pads each row with zeros or cuts it to target_len columns. For example a [1, 5] mask with target
// 8 keeps its 5 values and adds 3 zeros; a [1, 10] mask with target 8 keeps its first 8. Masks
// that are not 2-D or have an empty axis come back unchanged.
Ort::Value NormalizeAttentionMask(Ort::Value mask, int64_t target_len, OrtAllocator *allocator) {
  if (!IsTensor(mask)) return mask;
  AssertTensorIsCpu(mask, "NormalizeAttentionMask");
  std::vector<int64_t> shape = ShapeOf(mask);
  if (shape.size() != 2 || shape[0] < 1 || shape[1] < 1) return mask;
  if (TypeOf(mask) != kInt64) {
    mask = CastMaskToInt64IfNeeded(std::move(mask), allocator);
    shape = ShapeOf(mask);
    // The cast may return the input unchanged, so the rank is checked again before the columns are
    // read.
    if (shape.size() != 2) return mask;
  }
  const int64_t rows = shape[0], len = shape[1];
  if (len == target_len) return mask;
  const std::array<int64_t, 2> out_shape = {rows, target_len};
  Ort::Value out = Ort::Value::CreateTensor<int64_t>(allocator, out_shape.data(), 2);
  int64_t *dst = out.GetTensorMutableData<int64_t>();
  // Zero-filling first gives the padding columns; only the kept prefix of each row is then copied
  // over them.
  std::fill_n(dst, rows * target_len, 0);
  // A mask that is not int64 after the cast (logged there) keeps its own type: copy
  // nothing from it rather than reading its bytes as int64.
  if (TypeOf(mask) == kInt64) {
    const int64_t *src = mask.GetTensorData<int64_t>();
    const int64_t keep = std::min(target_len, len);
    for (int64_t r = 0; r < rows; ++r) std::copy_n(src + r * len, keep, dst + r * target_len);
  }
  return out;
}

// Creates an uninitialised host tensor of float32, or of float16 for either half type, so a cache
// declared uint16 is still held as float16; any other type is fatal.
Ort::Value AllocTensorByElemType(OrtAllocator *allocator, const std::vector<int64_t> &shape,
                                 ONNXTensorElementDataType type) {
  if (type == kFloat) return Ort::Value::CreateTensor<float>(allocator, shape.data(), shape.size());
  if (IsHalfType(type)) {
    return Ort::Value::CreateTensor(allocator, shape.data(), shape.size(), kFloat16);
  }
  TRELVO_FATAL("AllocTensorByElemType: unsupported elem_type=%d", static_cast<int32_t>(type));
}

// Owns the three sessions and all facts read from them at construction; everything after the
// constructor reads these fields, and only the one-token step buffers change between calls.
class OfflineFunASRNanoModel::Impl {
 public:
  explicit Impl(const OfflineModelConfig &config)
      : config_(config),
        cpu_memory_(Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault)) {
    // The adaptor is loaded first because its llm_dim sets hidden_size_, which the language model
    // and embedding only fill in when it is still 0; the embedding comes last because its width is
    // compared with the adaptor's.
    const OfflineFunASRNanoModelConfig &c = config_.funasr_nano;
    if (c.encoder_adaptor.empty()) TRELVO_FATAL("funasr_nano.encoder_adaptor is empty");
    if (c.llm.empty()) TRELVO_FATAL("funasr_nano.llm is required for KV cache mode");
    InitEncoderAdaptor();
    InitLlm();
    InitEmbedding();
    // The runs bind their outputs to host memory only when the sessions really run on
    // CUDA (which only a provider string naming CUDA gives); a provider that fell back to
    // the CPU runs the plain way.
    use_cuda_ =
        encoder_adaptor_->Cuda().enabled && llm_->Cuda().enabled && embedding_->Cuda().enabled;
    // Must follow the use_cuda_ assignment, since the fp16 check only applies when all three
    // sessions run on CUDA.
    CheckFp16OnCuda();
  }

  Ort::Value ForwardEncoderAdaptor(Ort::Value features) {
    std::vector<Ort::Value> inputs;
    // The features are converted to whatever float type the adaptor's first input declares, so
    // callers may pass float32 or float16.
    inputs.push_back(
        CastFloatLikeForExpected(std::move(features), encoder_input_type_, Allocator()));
    return FirstOutput(encoder_adaptor_.get(), inputs, "ForwardEncoderAdaptor");
  }

  Ort::Value ForwardEmbedding(Ort::Value token_ids) {
    std::vector<Ort::Value> inputs;
    inputs.push_back(std::move(token_ids));
    return FirstOutput(embedding_.get(), inputs, "ForwardEmbedding");
  }

  std::pair<Ort::Value, KvCache> ForwardLLM(Ort::Value inputs_embeds, Ort::Value mask,
                                            Ort::Value *cache_position, KvCache *cache) {
    // The cache must hold one key/value pair per layer, in the same layer order as the model's
    // inputs and outputs.
    if (cache->size() != static_cast<size_t>(num_layers_)) {
      TRELVO_FATAL("ForwardLLM: cache_kv size (%zu) != num_layers (%d)", cache->size(),
                   num_layers_);
    }
    if (!IsTensor(inputs_embeds)) TRELVO_FATAL("ForwardLLM: inputs_embeds is not a tensor");
    if (TypeOf(inputs_embeds) != kFloat) {
      TRELVO_FATAL("ForwardLLM: inputs_embeds must be float32, got elem_type=%d",
                   static_cast<int32_t>(TypeOf(inputs_embeds)));
    }
    const std::vector<int64_t> embeds_shape = ShapeOf(inputs_embeds);
    std::vector<Ort::Value> inputs;
    inputs.reserve(kNumLlmFixedInputs + 2 * cache->size());
    inputs.push_back(std::move(inputs_embeds));
    inputs.push_back(PrepareMask(std::move(mask)));
    // The cache position and every cached key and value go in as views, so the caller keeps
    // ownership of its tensors and the cache is not copied for each step.
    inputs.push_back(View(cache_position));
    for (auto &[key, value] : *cache) {
      inputs.push_back(View(&key));
      inputs.push_back(View(&value));
    }

    // A single-position step on the CPU reuses the output buffers made once by AllocateStepBuffers
    // instead of allocating fresh logits and deltas; the returned views point into those buffers,
    // so the next one-token step overwrites them and the caller must apply or copy the deltas
    // first.
    const bool one_token = embeds_shape.size() == 3 && embeds_shape[1] == 1 && step_ready_;
    if (!use_cuda_ && one_token) {
      llm_->RunInto(inputs, &step_outputs_);
      return StepResults();
    }
    std::vector<Ort::Value> out;
    if (use_cuda_) {
      // On CUDA every output is bound to host memory, which keeps the later host-side checks and
      // delta writes valid; the step buffers are not used on this path.
      const std::vector<const OrtMemoryInfo *> host(llm_->OutputNames().size(), cpu_memory_);
      out = llm_->RunWithBinding(inputs, host);
    } else {
      out = llm_->Run(inputs);
    }
    return SplitLlmOutputs(std::move(out));
  }

  // Each layer gets a zeroed key and value of shape [1, max_total_len_, heads, head_dim], with
  // heads and head_dim taken from the declared past_key shape; for example 28 layers give 56
  // tensors.
  KvCache CreateEmptyKVCache() const {
    if (kv_shape_template_.size() < 4) {
      TRELVO_FATAL("Invalid KV cache shape template, expected >=4 dims");
    }
    const std::vector<int64_t> shape = {1, max_total_len_, kv_shape_template_[2],
                                        kv_shape_template_[3]};
    KvCache cache;
    cache.reserve(num_layers_);
    for (int32_t i = 0; i < num_layers_; ++i) {
      cache.emplace_back(ZeroTensor(shape, past_key_type_), ZeroTensor(shape, past_value_type_));
    }
    return cache;
  }

  void ApplyKvDeltaInplace(KvCache *cache, const KvCache &deltas,
                           const Ort::Value &cache_position) const {
    // The position tensor says where in the cache the deltas go; the writing itself is done by
    // WriteKvDeltas with the layer count and capacity checked at set-up.
    WriteKvDeltas(cache, deltas, cache_position, num_layers_, max_total_len_);
  }

  int32_t LfrWindowSize() const { return lfr_window_size_; }
  int32_t LfrWindowShift() const { return lfr_window_shift_; }
  int64_t EncoderAdaptorInputWidth() const {
    const std::vector<int64_t> shape = encoder_adaptor_->InputShape(0);
    // Returns -1 when the adaptor's first input is not declared 3-D or its last axis is dynamic,
    // so callers must handle an unknown width.
    return shape.size() == 3 && shape[2] > 0 ? shape[2] : -1;
  }
  int32_t MaxTotalLen() const { return max_total_len_; }
  int32_t VocabSize() const { return vocab_size_; }
  OrtAllocator *Allocator() const { return encoder_adaptor_->Allocator(); }

 private:
  void InitEncoderAdaptor() {
    encoder_adaptor_ = std::make_unique<ModelSession>(config_.funasr_nano.encoder_adaptor,
                                                      config_.num_threads, config_.provider,
                                                      config_.debug, kInitEncoderAdaptor, kLogId);
    encoder_input_type_ = encoder_adaptor_->InputElementType(0);
    // Both window values are read before the check below, which rejects any value under 1 because
    // the feature stacking steps by the shift and spans the window.
    lfr_window_size_ = encoder_adaptor_->ReadInt("lfr_window_size");
    lfr_window_shift_ = encoder_adaptor_->ReadInt("lfr_window_shift");
    hidden_size_ = encoder_adaptor_->ReadInt("llm_dim");
    // The stacking of the features steps by the shift and spans the window.
    for (const auto &[key, value] :
         {std::pair<const char *, int32_t>{"lfr_window_size", lfr_window_size_},
          {"lfr_window_shift", lfr_window_shift_}}) {
      if (value < 1) {
        TRELVO_FATAL_IN(kInitEncoderAdaptor, "Invalid value %d for '%s': it must be at least 1",
                        value, key);
      }
    }
    CheckEmbeddingOutput(*encoder_adaptor_, "encoder_adaptor", kInitEncoderAdaptor);
  }

  void InitLlm() {
    const std::string &path = config_.funasr_nano.llm;
    const bool debug = false;  // the metadata is printed under its own heading below
    // When a weights file sits beside the model, the session is built from an absolute path so the
    // runtime can find that file; otherwise the whole model is read into memory and handed over as
    // bytes, and an empty read is fatal.
    if (FileExists(ExternalDataPath(path))) {
      // ONNX Runtime finds the weights file relative to the model's own folder.
      llm_ = std::make_unique<ModelSession>(ResolveAbsolutePath(path), config_.num_threads,
                                            config_.provider, debug, kSetupLlm, kLogId);
    } else {
      const std::vector<char> bytes = ReadFile(path);
      if (bytes.empty()) TRELVO_FATAL_IN(kInitLlm, "Failed to read %s", path.c_str());
      llm_ = std::make_unique<ModelSession>(bytes.data(), bytes.size(), path, config_.num_threads,
                                            config_.provider, debug, kSetupLlm, kLogId);
    }
    SetupLlmFromSession();
  }

  // The order matters: ReadNumLayers and ReadMaxTotalLen must run before CheckLlmInputs, which
  // sets the past types and kv_shape_template_ that CheckCacheCapacity, CheckLlmOutputs and
  // AllocateStepBuffers all read.
  void SetupLlmFromSession() {
    const ONNXTensorElementDataType embeds_type = llm_->InputElementType(0);
    if (embeds_type != kFloat) {
      TRELVO_FATAL_IN(kSetupLlm, "LLM inputs_embeds must be float32, got elem_type=%d",
                      static_cast<int32_t>(embeds_type));
    }
    if (config_.debug) llm_->LogMetaData("LLM model metadata:\n");
    vocab_size_ = llm_->ReadInt("vocab_size");
    if (hidden_size_ == 0) hidden_size_ = llm_->ReadInt("hidden_size");
    // A model counts as a delta model only when its model_type metadata contains "kv_delta"; the
    // fatal check below rejects all others.
    is_kv_delta_ = llm_->ReadString("model_type", "").find("kv_delta") != std::string::npos;
    ReadNumLayers();
    ReadMaxTotalLen();
    if (!is_kv_delta_) {
      TRELVO_FATAL_IN(kSetupLlm,
                      "Only KV delta models are supported, but model_type does not contain "
                      "'kv_delta'");
    }
    CheckLlmInputs();
    CheckCacheCapacity();
    CheckLlmOutputs();
    AllocateStepBuffers();
  }

  void ReadNumLayers() {
    // The outputs are one logits tensor followed by a key and a value delta per layer, so the
    // count must be odd: 57 outputs give 28 layers, while 56 is rejected.
    const auto num_outputs = static_cast<int32_t>(llm_->OutputNames().size());
    if (num_outputs < 1 || (num_outputs - 1) % 2 != 0) {
      TRELVO_FATAL_IN(kSetupLlm,
                      "LLM model must have 1 logits output + 2*num_layers KV outputs, got %d "
                      "outputs",
                      num_outputs);
    }
    const int32_t inferred = (num_outputs - 1) / 2;
    const std::string text = llm_->ReadString("num_layers", "");
    if (text.empty()) {
      num_layers_ = inferred;
      return;
    }
    // When num_layers metadata is present it must parse to at least 1 and agree with the count
    // inferred from the outputs.
    num_layers_ = StringToIntOr(text, -1);
    if (num_layers_ < 1)
      TRELVO_FATAL_IN(kSetupLlm, "Invalid num_layers=%d from metadata", num_layers_);
    if (num_layers_ != inferred) {
      TRELVO_FATAL_IN(kSetupLlm, "LLM num_layers mismatch: metadata=%d, inferred=%d", num_layers_,
                      inferred);
    }
  }

  void ReadMaxTotalLen() {
    max_total_len_key_ = "max_total_len";
    // The capacity comes first from "max_total_len", then from "attention_mask_len", and last from
    // the declared mask length, in which case the key is left null to mark that source.
    std::string text = llm_->ReadString(max_total_len_key_, "");
    if (text.empty()) {
      max_total_len_key_ = "attention_mask_len";
      text = llm_->ReadString(max_total_len_key_, "");
    }
    max_total_len_ = text.empty() ? -1 : StringToIntOr(text, -1);
    // A mask input of fixed length must be fed at that length.
    const std::vector<int64_t> mask_shape =
        llm_->InputNames().size() > 1 ? llm_->InputShape(1) : std::vector<int64_t>{};
    // A dynamic or missing mask length leaves mask_len_ at 0, meaning the mask may be fed at any
    // length.
    if (mask_shape.size() == 2 && mask_shape[1] > 0) mask_len_ = mask_shape[1];
    if (max_total_len_ < 1 && mask_len_ > 0) {
      max_total_len_ =
          static_cast<int32_t>(std::min<int64_t>(mask_len_, std::numeric_limits<int32_t>::max()));
      max_total_len_key_ = nullptr;
    }
    if (max_total_len_ < 1) {
      TRELVO_FATAL_IN(kSetupLlm, "Failed to determine max_total_len from metadata or input shape");
    }
    CheckDeclaredLength("attention mask", mask_len_);
  }

  // Fatal when the model declares `declared` (> 0) positions for its `input` and the
  // capacity read from the metadata says otherwise.
  void CheckDeclaredLength(const char *input, int64_t declared) const {
    // Skipped when the capacity came from the declared length itself, when that length is open, or
    // when they agree; for example metadata 2048 with a declared mask of 1024 is fatal.
    if (max_total_len_key_ == nullptr || declared < 1 || declared == max_total_len_) return;
    TRELVO_FATAL_IN(kSetupLlm,
                    "LLM metadata '%s' (%d) differs from the %s length the model declares (%lld)",
                    max_total_len_key_, max_total_len_, input, static_cast<long long>(declared));
  }

  // The cache of max_total_len_ positions must agree with the declared past keys, and a
  // decode with it (the cache, the mask buffer of one int64 per position and the language
  // model's working memory) must fit in the memory the process may take: a capacity that
  // only the metadata states would otherwise take it all, or fail inside a run, before
  // anything names it.
  void CheckCacheCapacity() const {
    // Position 1 of the past key is the capacity axis, so a fixed declared capacity must match the
    // metadata as well.
    CheckDeclaredLength("past_key", kv_shape_template_[1]);
    const KvCacheLayout layout = {num_layers_, kv_shape_template_[2], kv_shape_template_[3],
                                  past_key_type_, past_value_type_};
    const double cache = KvCacheBytesPerPosition(layout) * max_total_len_;
    // Adds one int64 per position for the mask buffer to the per-position decode cost, then scales
    // by the capacity; the check is made against the memory available to the process.
    const double needed =
        (KvDecodeBytesPerPosition(layout) + sizeof(int64_t)) * static_cast<double>(max_total_len_);
    std::ostringstream capacity, what;
    capacity << "LLM max_total_len (" << max_total_len_ << ", from "
             << (max_total_len_key_ ? max_total_len_key_ : "the attention mask shape") << ")";
    what << "a key/value cache of " << std::fixed << std::setprecision(0) << cache
         << " bytes and the LLM's working memory";
    CheckKvDecodeMemory(kSetupLlm, capacity.str(), what.str(), needed, AvailableMemoryBytes());
  }

  void CheckLlmInputs() {
    const auto num_inputs = static_cast<int32_t>(llm_->InputNames().size());
    if (num_inputs < kNumLlmFixedInputs) {
      TRELVO_FATAL_IN(kSetupLlm, "LLM model inputs must be >=3 (embeds,mask,cache_position)");
    }
    // Three fixed inputs then a key and a value per layer: 28 layers expect 59 inputs, and 58 is
    // reported separately as a model exported without the cache position input.
    const int32_t expected = kNumLlmFixedInputs + 2 * num_layers_;
    if (num_inputs == expected - 1) {
      TRELVO_FATAL_IN(kSetupLlm,
                      "LLM model inputs mismatch: expected %d (=3+2*num_layers with "
                      "cache_position) got %d (=2+2*num_layers without cache_position). Please "
                      "use a model exported with cache_position support.",
                      expected, num_inputs);
    }
    if (num_inputs != expected) {
      TRELVO_FATAL_IN(kSetupLlm, "LLM model inputs mismatch: expected %d (=3+2*num_layers) got %d",
                      expected, num_inputs);
    }
    // The first key and value inputs set the element types for every layer's cache and delta; all
    // layers are assumed to share them.
    past_key_type_ = llm_->InputElementType(kNumLlmFixedInputs);
    past_value_type_ = llm_->InputElementType(kNumLlmFixedInputs + 1);
    if (!IsFloatLikeType(past_key_type_)) {
      TRELVO_FATAL_IN(kSetupLlm, "LLM past_key elem_type=%d not supported",
                      static_cast<int32_t>(past_key_type_));
    }
    if (!IsFloatLikeType(past_value_type_)) {
      TRELVO_FATAL_IN(kSetupLlm, "LLM past_value elem_type=%d not supported",
                      static_cast<int32_t>(past_value_type_));
    }
    kv_shape_template_ = llm_->InputShape(kNumLlmFixedInputs);
    // The cache and the step buffers are allocated with these sizes.
    if (kv_shape_template_.size() != 4 || kv_shape_template_[2] < 1 || kv_shape_template_[3] < 1) {
      TRELVO_FATAL_IN(kSetupLlm,
                      "LLM past_key must be declared [1, max_total_len, heads, head_dim] with "
                      "fixed heads and head_dim");
    }
  }

  // The logits must be float32 [1, S, vocab_size]; every delta has its cache's element
  // type and four axes, as far as the model declares them.
  void CheckLlmOutputs() const {
    const ONNXTensorElementDataType logits_type = llm_->OutputElementType(0);
    if (logits_type != kFloat) {
      TRELVO_FATAL_IN(kSetupLlm, "LLM logits must be float32, got elem_type=%d",
                      static_cast<int32_t>(logits_type));
    }
    const std::vector<int64_t> logits = llm_->OutputShape(0);
    // An undeclared shape is accepted, and so is a dynamic last axis; only a declared rank other
    // than 3 or a fixed width that differs from vocab_size fails.
    if (!logits.empty() && (logits.size() != 3 || (logits[2] > 0 && logits[2] != vocab_size_))) {
      TRELVO_FATAL_IN(kSetupLlm, "LLM logits must be [1, S, vocab_size=%d], declared rank %zu",
                      vocab_size_, logits.size());
    }
    for (int32_t i = 0; i < num_layers_; ++i) {
      for (const int32_t k : {0, 1}) {
        // Output 0 is the logits, so layer i has its key delta at 1 + 2i and its value delta at 2
        // + 2i; layer 0 uses outputs 1 and 2.
        const size_t output = 1 + 2 * i + k;
        const ONNXTensorElementDataType want = k == 0 ? past_key_type_ : past_value_type_;
        const ONNXTensorElementDataType got = llm_->OutputElementType(output);
        const std::vector<int64_t> shape = llm_->OutputShape(output);
        if (got != want || (!shape.empty() && shape.size() != 4)) {
          TRELVO_FATAL_IN(kSetupLlm,
                          "LLM %s delta of layer %d must be 4-D with the cache's elem_type=%d, "
                          "got elem_type=%d with %zu axes",
                          k == 0 ? "key" : "value", i, static_cast<int32_t>(want),
                          static_cast<int32_t>(got), shape.size());
        }
      }
    }
  }

  // Buffers hold exactly one position, matching the one_token test in ForwardLLM; step_ready_ is
  // set only once all of them exist, so the fast path cannot run before set-up completes.
  void AllocateStepBuffers() {
    const std::vector<int64_t> logits_shape = {1, 1, vocab_size_};
    const std::vector<int64_t> delta_shape = {1, 1, kv_shape_template_[2], kv_shape_template_[3]};
    step_outputs_.clear();
    step_outputs_.push_back(AllocTensorByElemType(Allocator(), logits_shape, kFloat));
    for (int32_t i = 0; i < num_layers_; ++i) {
      step_outputs_.push_back(AllocTensorByElemType(Allocator(), delta_shape, past_key_type_));
      step_outputs_.push_back(AllocTensorByElemType(Allocator(), delta_shape, past_value_type_));
    }
    step_ready_ = true;
  }

  void InitEmbedding() {
    embedding_ =
        std::make_unique<ModelSession>(config_.funasr_nano.embedding, config_.num_threads,
                                       config_.provider, config_.debug, kInitEmbedding, kLogId);
    if (hidden_size_ == 0) hidden_size_ = embedding_->ReadInt("hidden_size");
    CheckEmbeddingOutput(*embedding_, "embedding", kInitEmbedding);
    // Token embeddings and audio embeddings share the rows of one buffer.
    const int64_t audio_width = WidthOf(*encoder_adaptor_);
    const int64_t token_width = WidthOf(*embedding_);
    // Either width may be dynamic (-1), in which case the comparison is skipped and only fixed
    // widths are checked.
    if (audio_width > 0 && token_width > 0 && audio_width != token_width) {
      TRELVO_FATAL_IN(kInitEmbedding,
                      "The embedding output width (%d) differs from the encoder adaptor's (%d)",
                      static_cast<int32_t>(token_width), static_cast<int32_t>(audio_width));
    }
  }

  // Output 0 of the adaptor or the embedding: float32 or float16 [1, N, hidden].
  static void CheckEmbeddingOutput(const ModelSession &session, const char *name,
                                   const char *step) {
    const ONNXTensorElementDataType type = session.OutputElementType(0);
    const std::vector<int64_t> shape = session.OutputShape(0);
    // An undeclared output shape is accepted; only a declared rank other than 3 or a non-float
    // element type is fatal.
    if (!IsFloatLikeType(type) || (!shape.empty() && shape.size() != 3)) {
      TRELVO_FATAL_IN(step,
                      "The %s output must be float32 or float16 [1, N, hidden]; got "
                      "elem_type=%d with %zu axes",
                      name, static_cast<int32_t>(type), shape.size());
    }
  }

  // The declared width of output 0; -1 when open.
  static int64_t WidthOf(const ModelSession &session) {
    const std::vector<int64_t> shape = session.OutputShape(0);
    return shape.size() == 3 ? shape[2] : -1;
  }

  void CheckFp16OnCuda() const {
    if (use_cuda_ && llm_->ReadString("quantization_type", "") == "fp16") {
      TRELVO_FATAL("fp16 LLM models are not supported on CUDA yet. Please use fp32/int8 models.");
    }
  }

  Ort::Value FirstOutput(ModelSession *session, const std::vector<Ort::Value> &inputs,
                         const char *caller) {
    std::vector<Ort::Value> out =
        use_cuda_ ? session->RunWithBinding(inputs, {cpu_memory_}) : session->Run(inputs);
    if (out.empty()) TRELVO_FATAL_IN(caller, "%s: empty outputs", caller);
    return std::move(out[0]);
  }

  // An int64 mask of the length the model takes: a fixed declared length, else cut to
  // the cache capacity.
  Ort::Value PrepareMask(Ort::Value mask) const {
    if (!IsTensor(mask)) return mask;
    if (TypeOf(mask) != kInt64) mask = CastMaskToInt64IfNeeded(std::move(mask), Allocator());
    // A fixed declared mask length always wins; otherwise a mask longer than the cache capacity is
    // cut. For example with max_total_len_ 1024 an open mask of [1, 1500] becomes [1, 1024], while
    // [1, 600] passes as it is.
    if (mask_len_ > 0) return NormalizeAttentionMask(std::move(mask), mask_len_, Allocator());
    const std::vector<int64_t> shape = ShapeOf(mask);
    if (shape.size() == 2 && shape[1] > max_total_len_) {
      return NormalizeAttentionMask(std::move(mask), max_total_len_, Allocator());
    }
    return mask;
  }

  // Logits and deltas of a one-token step: views of the step buffers.
  std::pair<Ort::Value, KvCache> StepResults() {
    Ort::Value logits = View(&step_outputs_[0]);
    // The step buffer is checked like any run's logits, so a fast step is held to the same float32
    // and host-memory rules.
    CheckLogits(logits);
    KvCache deltas;
    deltas.reserve(num_layers_);
    for (int32_t i = 0; i < num_layers_; ++i) {
      deltas.emplace_back(View(&step_outputs_[1 + 2 * i]), View(&step_outputs_[2 + 2 * i]));
    }
    return {std::move(logits), std::move(deltas)};
  }

  std::pair<Ort::Value, KvCache> SplitLlmOutputs(std::vector<Ort::Value> out) const {
    // Validates the output count again at run time: 57 outputs leave n = 56, that is 28 layer
    // pairs, which must equal num_layers_.
    if (out.empty()) TRELVO_FATAL_IN(kForwardLLM, "ForwardLLM: empty outputs");
    CheckLogits(out[0]);
    const auto n = static_cast<int32_t>(out.size()) - 1;
    if (n % 2 != 0) {
      TRELVO_FATAL_IN(kForwardLLM, "ForwardLLM: invalid KV cache outputs size=%d", n + 1);
    }
    if (n / 2 != num_layers_) {
      TRELVO_FATAL_IN(kForwardLLM, "ForwardLLM: KV outputs layers mismatch: expected=%d, got=%d",
                      num_layers_, n / 2);
    }
    KvCache deltas;
    deltas.reserve(num_layers_);
    for (int32_t i = 0; i < num_layers_; ++i) {
      // Key and value deltas are moved out of the run's outputs in model order, so the pairs line
      // up with the cache layers.
      deltas.emplace_back(std::move(out[1 + 2 * i]), std::move(out[2 + 2 * i]));
    }
    return {std::move(out[0]), std::move(deltas)};
  }

  static void CheckLogits(const Ort::Value &logits) {
    if (!IsTensor(logits)) TRELVO_FATAL_IN(kForwardLLM, "ForwardLLM: logits is not a tensor");
    // Logits must be in host memory; the CUDA paths bind their outputs to the CPU so this holds
    // there too.
    AssertTensorIsCpu(logits, "ForwardLLM logits");
    if (TypeOf(logits) != kFloat) {
      TRELVO_FATAL_IN(kForwardLLM, "ForwardLLM: logits must be float32, got elem_type=%d",
                      static_cast<int32_t>(TypeOf(logits)));
    }
  }

  Ort::Value ZeroTensor(const std::vector<int64_t> &shape, ONNXTensorElementDataType type) const {
    Ort::Value v = AllocTensorByElemType(Allocator(), shape, type);
    // Zeroes n elements of 4 or 2 bytes by type; shapes with a dynamic or zero axis are left
    // unfilled.
    if (HasElements(shape)) {
      const size_t n = v.GetTensorTypeAndShapeInfo().GetElementCount();
      std::memset(v.GetTensorMutableRawData(), 0, n * ElementSize(type));
    }
    return v;
  }

  OfflineModelConfig config_;
  Ort::MemoryInfo cpu_memory_;
  // True only when all three sessions report CUDA enabled; it picks output binding to host memory
  // for every run.
  bool use_cuda_ = false;
  std::unique_ptr<ModelSession> encoder_adaptor_;
  std::unique_ptr<ModelSession> llm_;
  std::unique_ptr<ModelSession> embedding_;

  int32_t vocab_size_ = 0;
  int32_t hidden_size_ = 0;  // read for the record; the recognizer takes the width of
                             // the adaptor's output
  int32_t lfr_window_size_ = 0;
  int32_t lfr_window_shift_ = 0;
  int32_t num_layers_ = 0;
  int32_t max_total_len_ = 0;
  const char *max_total_len_key_ = nullptr;  // the metadata key it came from; null when
                                             // taken from the declared mask length
  int64_t mask_len_ = 0;                     // the mask length the model declares; 0 when open

  ONNXTensorElementDataType encoder_input_type_ = kFloat;
  ONNXTensorElementDataType past_key_type_ = kFloat;
  ONNXTensorElementDataType past_value_type_ = kFloat;
  std::vector<int64_t> kv_shape_template_;  // declared shape of the first past key
  // Set from the metadata; set-up stops with a fatal error unless it is true, so a constructed
  // model always has it set.
  bool is_kv_delta_ = false;

  // Outputs of one-token steps, allocated once: the logits [1, 1, vocab_size], then per
  // layer the key and the value delta [1, 1, heads, head_dim].
  std::vector<Ort::Value> step_outputs_;
  bool step_ready_ = false;
};

// Every public method below forwards to Impl, which holds all the state.
OfflineFunASRNanoModel::OfflineFunASRNanoModel(const OfflineModelConfig &config)
    : impl_(std::make_unique<Impl>(config)) {}

// Defaulted here, where Impl is a complete type, so the unique_ptr can destroy it.
OfflineFunASRNanoModel::~OfflineFunASRNanoModel() = default;

Ort::Value OfflineFunASRNanoModel::ForwardEncoderAdaptor(Ort::Value features) {
  return impl_->ForwardEncoderAdaptor(std::move(features));
}

Ort::Value OfflineFunASRNanoModel::ForwardEmbedding(Ort::Value token_ids) {
  return impl_->ForwardEmbedding(std::move(token_ids));
}

std::pair<Ort::Value, OfflineFunASRNanoModel::KvCache> OfflineFunASRNanoModel::ForwardLLM(
    Ort::Value inputs_embeds, Ort::Value attention_mask, Ort::Value *cache_position,
    KvCache *cache) {
  return impl_->ForwardLLM(std::move(inputs_embeds), std::move(attention_mask), cache_position,
                           cache);
}

OfflineFunASRNanoModel::KvCache OfflineFunASRNanoModel::CreateEmptyKVCache() const {
  return impl_->CreateEmptyKVCache();
}

void OfflineFunASRNanoModel::ApplyKvDeltaInplace(KvCache *cache, const KvCache &deltas,
                                                 const Ort::Value &cache_position) const {
  impl_->ApplyKvDeltaInplace(cache, deltas, cache_position);
}

int32_t OfflineFunASRNanoModel::LfrWindowSize() const { return impl_->LfrWindowSize(); }

int32_t OfflineFunASRNanoModel::LfrWindowShift() const { return impl_->LfrWindowShift(); }

int64_t OfflineFunASRNanoModel::EncoderAdaptorInputWidth() const {
  return impl_->EncoderAdaptorInputWidth();
}

int32_t OfflineFunASRNanoModel::MaxTotalLen() const { return impl_->MaxTotalLen(); }

int32_t OfflineFunASRNanoModel::VocabSize() const { return impl_->VocabSize(); }

OrtAllocator *OfflineFunASRNanoModel::Allocator() const { return impl_->Allocator(); }

}  // namespace trelvo
