/*
 * Loads the three Qwen3-ASR networks, a conv front end, an audio encoder and a decoder with a
 * key/value cache, checks at load that their inputs, outputs, element types and cache shape fit
 * together, and runs them. Audio goes through ForwardConvFrontend, then ForwardEncoder, then
 * ForwardLLM once per decoding step. Each step returns per-layer deltas that ApplyKvDeltaInplace
 * writes, at that step's positions, into the cache from CreateEmptyKVCache, so later steps see
 * them. The public class forwards every call to Impl. Impl holds the sessions and the layer count,
 * capacity and cache types read from the decoder's declaration. Failed checks end the process with
 * a logged message.
 */
#include "csrc/offline-qwen3-asr-model.h"

#include <array>
#include <cstring>
#include <exception>
#include <iomanip>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include "csrc/available-memory.h"
#include "csrc/kv-delta-cache.h"
#include "csrc/log.h"
#include "csrc/model-session.h"
#include "csrc/onnx-utils.h"

namespace trelvo {
namespace {

// Step names under which load and allocation failures are logged.
constexpr char kInitConvFrontend[] = "InitConvFrontend";
constexpr char kInitEncoderSession[] = "InitEncoderSession";
constexpr char kInitDecoderSession[] = "InitDecoderSession";
// Checks of a run's tensors log under the operation they belong to.
constexpr char kForwardLLM[] = "ForwardLLM";
constexpr char kCreateEmptyKVCache[] = "CreateEmptyKVCache";
// The name ONNX Runtime's own log lines give the sessions of this model.
constexpr char kLogId[] = "qwen3-asr";

constexpr int32_t kFloat = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
constexpr int32_t kBool = ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL;

int32_t ElemType(const Ort::Value &v) {
  return static_cast<int32_t>(v.GetTensorTypeAndShapeInfo().GetElementType());
}

std::vector<int64_t> Shape(const Ort::Value &v) { return v.GetTensorTypeAndShapeInfo().GetShape(); }

// Comma-joined dimensions for messages; {1, 0, 5} becomes "1,0,5".
std::string ShapeText(const std::vector<int64_t> &shape) {
  std::ostringstream os;
  for (size_t i = 0; i < shape.size(); ++i) os << (i ? "," : "") << shape[i];
  return os.str();
}

// The tensor comes back uninitialized, and only float-like element types are accepted.
Ort::Value AllocTensorByElemType(OrtAllocator *allocator, const std::array<int64_t, 4> &shape,
                                 int32_t type) {
  if (!IsFloatLikeType(type)) TRELVO_FATAL("AllocTensorByElemType: unsupported elem_type=%d", type);
  return Ort::Value::CreateTensor(allocator, shape.data(), shape.size(),
                                  static_cast<ONNXTensorElementDataType>(type));
}

}  // namespace

// Reads the element type the session declares for input `index`, not the type of any runtime
// value.
int32_t GetInputElemType(Ort::Session *session, size_t index) {
  return static_cast<int32_t>(
      session->GetInputTypeInfo(index).GetTensorTypeAndShapeInfo().GetElementType());
}

// Float is 4 bytes, and every other accepted float-like type counts as 2 bytes (for example
// float16). Any other type is fatal.
int32_t ElemBytesFromTensorType(int32_t type) {
  if (type == kFloat) return 4;
  if (IsFloatLikeType(type)) return 2;
  TRELVO_FATAL("Unsupported tensor element type: %d", type);
}

class OfflineQwen3ASRModel::Impl {
 public:
  // Each session is opened and checked before the next one opens, so a bad front end stops loading
  // before the decoder is read. InitCuda comes last because it needs all three sessions.
  explicit Impl(const OfflineModelConfig &config)
      : config_(config),
        cpu_memory_info_(Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault)) {
    const OfflineQwen3ASRModelConfig &c = config_.qwen3_asr;
    conv_ = Open(c.conv_frontend, kInitConvFrontend);
    InitConvFrontend();
    encoder_ = Open(c.encoder, kInitEncoderSession);
    InitEncoderSession();
    decoder_ = Open(c.decoder, kInitDecoderSession);
    InitDecoderSession();
    InitCuda();
  }

  // Takes features of shape [B, frames, mel bins] and returns only the first output.
  Ort::Value ForwardConvFrontend(Ort::Value features) const {
    std::vector<Ort::Value> inputs;
    inputs.push_back(std::move(features));
    // Under CUDA the result stays on the device for the encoder.
    std::vector<Ort::Value> out =
        use_cuda_ ? conv_->RunWithBinding(inputs, {*cuda_memory_info_}) : conv_->Run(inputs);
    if (out.empty()) TRELVO_FATAL("ForwardConvFrontend: empty outputs");
    return std::move(out[0]);
  }

  Ort::Value ForwardEncoder(Ort::Value conv_out, Ort::Value mask) const {
    // A non-tensor mask is reported as element type 0.
    if (!mask.IsTensor() || ElemType(mask) != kBool) {
      TRELVO_FATAL("ForwardEncoder: feature_attention_mask must be bool, got elem_type=%d",
                   mask.IsTensor() ? ElemType(mask) : 0);
    }
    std::vector<Ort::Value> inputs;
    inputs.push_back(std::move(conv_out));
    inputs.push_back(std::move(mask));
    // Under CUDA the encoder's output is bound to host memory, so the caller and ForwardLLM
    // receive audio features on the CPU.
    std::vector<Ort::Value> out =
        use_cuda_ ? encoder_->RunWithBinding(inputs, {cpu_memory_info_}) : encoder_->Run(inputs);
    if (out.empty()) TRELVO_FATAL("ForwardEncoder: empty outputs");
    return std::move(out[0]);
  }

  std::pair<Ort::Value, KvDeltas> ForwardLLM(Ort::Value input_ids, Ort::Value audio_features,
                                             Ort::Value attention_mask, Ort::Value *cache_position,
                                             KvCache *cache) const {
    // Runs before any input is moved, so a wrong cache fails before the decoder runs.
    if (cache->size() != static_cast<size_t>(num_layers_)) {
      TRELVO_FATAL("ForwardLLM: cache_kv size (%zu) != num_layers (%d)", cache->size(),
                   num_layers_);
    }
    if (!audio_features.IsTensor()) TRELVO_FATAL("ForwardLLM: audio_features is not a tensor");
    if (Shape(audio_features).size() != 3) {
      TRELVO_FATAL("ForwardLLM: audio_features must be 3D tensor [B, A, H]");
    }
    // The inputs follow the order checked at load: ids, audio, mask, positions, then a key and a
    // value for each layer, giving 4 + 2 × layers in total.
    std::vector<Ort::Value> inputs;
    inputs.reserve(4 + 2 * cache->size());
    inputs.push_back(std::move(input_ids));
    inputs.push_back(std::move(audio_features));
    inputs.push_back(std::move(attention_mask));
    // The caller still needs the positions and the cache for ApplyKvDeltaInplace after this run,
    // so they go in through View instead of being moved.
    inputs.push_back(View(cache_position));
    for (auto &[key, value] : *cache) {
      inputs.push_back(View(&key));
      inputs.push_back(View(&value));
    }
    // Under CUDA every output, one per output name, is bound to host memory. This lets the deltas
    // be copied into the CPU cache.
    std::vector<Ort::Value> out =
        use_cuda_ ? decoder_->RunWithBinding(
                        inputs, std::vector<const OrtMemoryInfo *>(decoder_->OutputNames().size(),
                                                                   cpu_memory_info_))
                  : decoder_->Run(inputs);
    CheckDecoderOutputs(out);

    // Layer l's key and value are outputs 1 + 2l and 2 + 2l; for layer 1 that is outputs 3 and 4.
    // Output 0, the logits, is returned separately.
    KvDeltas deltas;
    deltas.reserve(num_layers_);
    for (int32_t l = 0; l < num_layers_; ++l) {
      deltas.emplace_back(std::move(out[1 + 2 * l]), std::move(out[2 + 2 * l]));
    }
    return {std::move(out[0]), std::move(deltas)};
  }

  // Every layer gets a key and a value of shape [1, capacity, heads, head_dim], with heads and
  // head_dim from the decoder's declared input 4.
  KvCache CreateEmptyKVCache() const {
    if (kv_shape_template_.size() < 4) {
      TRELVO_FATAL("Invalid KV cache shape template, expected >=4 dims");
    }
    const std::array<int64_t, 4> shape = {1, max_total_len_, kv_shape_template_[2],
                                          kv_shape_template_[3]};
    int64_t count = 1;
    // The product of the dimensions, or 0 if any is not positive. For example, 256 × 2 × 4 = 2048
    // elements, which is 8192 bytes per float tensor.
    for (const int64_t d : shape) count = d > 0 ? count * d : 0;
    KvCache cache;
    cache.reserve(num_layers_);
    try {
      for (int32_t l = 0; l < num_layers_; ++l) {
        Ort::Value key = AllocTensorByElemType(allocator_, shape, kv_key_type_);
        Ort::Value value = AllocTensorByElemType(allocator_, shape, kv_value_type_);
        // The allocation is uninitialized, so both tensors are zeroed. Positions not yet written
        // must read as 0.
        std::memset(key.GetTensorMutableRawData(), 0,
                    count * ElemBytesFromTensorType(kv_key_type_));
        std::memset(value.GetTensorMutableRawData(), 0,
                    count * ElemBytesFromTensorType(kv_value_type_));
        cache.emplace_back(std::move(key), std::move(value));
      }
    } catch (const std::exception &e) {
      // Memory that the process may not take (an address-space limit) shows only here.
      TRELVO_FATAL_IN(kCreateEmptyKVCache, "Cannot allocate the %s: %s", CacheText().c_str(),
                      e.what());
    }
    return cache;
  }

  // WriteKvDeltas gets the layer count and capacity. Rows whose positions reach past the capacity
  // are dropped with a log line, and the shorter of delta and position list sets the row count.
  void ApplyKvDeltaInplace(KvCache *cache, const KvDeltas &deltas,
                           const Ort::Value &cache_position) const {
    WriteKvDeltas(cache, deltas, cache_position, num_layers_, max_total_len_);
  }

  int32_t MaxTotalLen() const { return max_total_len_; }
  OrtAllocator *Allocator() const { return allocator_; }
  bool UseCuda() const { return use_cuda_; }

 private:
  // The model files carry no metadata that this model reads: --debug lists none.
  std::unique_ptr<ModelSession> Open(const std::string &path, const char *step) const {
    // Debug is always off, and every session shares the thread count and provider.
    return std::make_unique<ModelSession>(path, config_.num_threads, config_.provider,
                                          /*debug=*/false, step, kLogId);
  }

  // The conv front end and the encoder: `inputs` inputs and one output each.
  static void InitAudioSession(const ModelSession *session, const char *step, const char *name,
                               const char *what, size_t inputs) {
    // Checks presence, then the input count, then the output count.
    if (!session) {
      TRELVO_FATAL_IN(
          step, "Please pass buffer data or initialize %s session outside of this function", what);
    }
    const size_t num_inputs = session->InputNames().size();
    if (num_inputs != inputs) {
      TRELVO_FATAL_IN(step, "%s must have exactly %zu input%s, got %zu", name, inputs,
                      inputs == 1 ? "" : "s", num_inputs);
    }
    const size_t num_outputs = session->OutputNames().size();
    if (num_outputs != 1) {
      TRELVO_FATAL_IN(step, "%s must have exactly 1 output, got %zu", name, num_outputs);
    }
  }

  void InitConvFrontend() const {
    InitAudioSession(conv_.get(), kInitConvFrontend, "conv_frontend", "conv", 1);
  }

  void InitEncoderSession() const {
    InitAudioSession(encoder_.get(), kInitEncoderSession, "encoder", "encoder", 2);
    // The audio features go to the decoder, which takes [B, A, H].
    const size_t rank = encoder_->OutputShape(0).size();
    if (rank != 0 && rank != 3) {
      TRELVO_FATAL_IN(kInitEncoderSession, "encoder output must be 3-D [B, A, H], got %zu-D", rank);
    }
  }

  void InitDecoderSession() {
    if (!decoder_) {
      TRELVO_FATAL_IN(kInitDecoderSession,
                      "Please pass buffer data or initialize decoder session outside of this "
                      "function");
    }
    // With L layers there are 1 + 2L outputs and 4 + 2L inputs. For example, 5 outputs mean 2
    // layers and require 8 inputs.
    const size_t num_outputs = decoder_->OutputNames().size();
    // Logits and at least one layer's key and value.
    if (num_outputs < 3 || (num_outputs - 1) % 2 != 0) {
      TRELVO_FATAL_IN(kInitDecoderSession,
                      "Decoder model outputs mismatch: expected 1+2*num_layers, got %zu",
                      num_outputs);
    }
    num_layers_ = static_cast<int32_t>((num_outputs - 1) / 2);
    const auto num_inputs = static_cast<int32_t>(decoder_->InputNames().size());
    if (num_inputs != 4 + 2 * num_layers_) {
      TRELVO_FATAL_IN(kInitDecoderSession,
                      "Decoder model inputs mismatch: expected %d (=4+2*num_layers) got %d",
                      4 + 2 * num_layers_, num_inputs);
    }

    Ort::Session *session = &decoder_->Session();
    // Input 4 is the first layer's past key. Its declared shape serves as the template for every
    // layer, with dynamic axes negative.
    kv_shape_template_ = session->GetInputTypeInfo(4).GetTensorTypeAndShapeInfo().GetShape();
    // Checked before the narrowing cast below, so a huge declared length cannot wrap around.
    if (CapacityFromModel() && kv_shape_template_[1] > std::numeric_limits<int32_t>::max()) {
      TRELVO_FATAL_IN(kInitDecoderSession,
                      "The decoder '%s' declares %lld positions for its key/value cache "
                      "(past_key dimension 1); at most %d are supported",
                      config_.qwen3_asr.decoder.c_str(),
                      static_cast<long long>(kv_shape_template_[1]),
                      std::numeric_limits<int32_t>::max());
    }
    // A static dim 1 overrides the option. A decoder declaring 256 gets 256 even with
    // --qwen3-asr-max-total-len 100.
    max_total_len_ = CapacityFromModel() ? static_cast<int32_t>(kv_shape_template_[1])
                                         : config_.qwen3_asr.max_total_len;
    if (max_total_len_ <= 0) {
      TRELVO_FATAL_IN(kInitDecoderSession,
                      "Failed to determine max_total_len (past_key dim1 is dynamic or invalid; "
                      "set --qwen3-asr-max-total-len)");
    }

    // The cache takes its heads and head size from the declared shape.
    if (kv_shape_template_.size() < 4) {
      TRELVO_FATAL_IN(kInitDecoderSession, "Invalid KV cache shape template, expected >=4 dims");
    }
    // The cache is allocated from axes 2 and 3, so they must be fixed positive sizes.
    if (kv_shape_template_[2] <= 0 || kv_shape_template_[3] <= 0) {
      TRELVO_FATAL_IN(kInitDecoderSession,
                      "Decoder past_key must declare fixed sizes for axes 2 and 3 (heads, "
                      "head_dim). Given: %d, %d",
                      static_cast<int32_t>(kv_shape_template_[2]),
                      static_cast<int32_t>(kv_shape_template_[3]));
    }

    // Inputs 4 and 5 (layer 0's key and value) set the types used for every layer.
    // CheckDeclaredDecoderOutputs then requires each layer's outputs to match them.
    kv_key_type_ = GetInputElemType(session, 4);
    kv_value_type_ = GetInputElemType(session, 5);
    if (!IsFloatLikeType(kv_key_type_)) {
      TRELVO_FATAL_IN(kInitDecoderSession, "Decoder past_key elem_type=%d not supported",
                      kv_key_type_);
    }
    if (!IsFloatLikeType(kv_value_type_)) {
      TRELVO_FATAL_IN(kInitDecoderSession, "Decoder past_value elem_type=%d not supported",
                      kv_value_type_);
    }
    // The memory check comes last because CacheLayout reads the types and sizes set above.
    CheckDeclaredDecoderOutputs();
    CheckCacheMemory();
  }

  // Layer count, heads, head_dim and the key and value types, which together size one cache
  // position.
  KvCacheLayout CacheLayout() const {
    return {num_layers_, kv_shape_template_[2], kv_shape_template_[3], kv_key_type_,
            kv_value_type_};
  }

  // Bytes of the key/value cache that every utterance allocates.
  double CacheBytes() const { return KvCacheBytesPerPosition(CacheLayout()) * max_total_len_; }

  // The cache for messages: its layers and shape, its size, the decoder, and what set its
  // capacity (the decoder's declared shape or the option).
  std::string CacheText() const {
    std::ostringstream os;
    // Reads, for example, "key/value cache of 2 layers of [1, 256, 2, 4] for the decoder '…' (256
    // positions from its past_key dimension 1, … bytes)".
    os << "key/value cache of " << num_layers_ << " layers of [1, " << max_total_len_ << ", "
       << kv_shape_template_[2] << ", " << kv_shape_template_[3] << "] for the decoder '"
       << config_.qwen3_asr.decoder << "' (" << max_total_len_ << " positions from "
       << (CapacityFromModel() ? "its past_key dimension 1" : "--qwen3-asr-max-total-len") << ", "
       << std::fixed << std::setprecision(0) << CacheBytes() << " bytes)";
    return os.str();
  }

  // A capacity whose decode cannot fit in the memory the process may take would take it
  // all, or fail inside a decoder run, before anything names it: refuse it while loading.
  void CheckCacheMemory() const {
    // Passes the decode bytes for the full capacity, not just the cache, together with the memory
    // available to the process.
    CheckKvDecodeMemory(
        kInitDecoderSession, "The " + CacheText(), "with the decoder's working memory",
        KvDecodeBytesPerPosition(CacheLayout()) * max_total_len_, AvailableMemoryBytes());
  }

  // The types the decoder declares for what the recognizer and the cache update read:
  // float logits and key and value rows of the cache's types.
  void CheckDeclaredDecoderOutputs() const {
    const auto output_type = [this](size_t i) {
      return static_cast<int32_t>(decoder_->OutputElementType(i));
    };
    // Logits may be any float-like type, but the cache outputs below must match their inputs
    // exactly.
    if (!IsFloatLikeType(output_type(0))) {
      TRELVO_FATAL_IN(kInitDecoderSession,
                      "Decoder logits must be float32 or float16, got elem_type=%d",
                      output_type(0));
    }
    for (int32_t l = 0; l < num_layers_; ++l) {
      // With 2 layers, outputs 1 and 3 are compared against the key type and outputs 2 and 4
      // against the value type. The rows are written into cache tensors of those types.
      for (const auto &[index, expected] :
           {std::pair<size_t, int32_t>{1 + 2 * l, kv_key_type_}, {2 + 2 * l, kv_value_type_}}) {
        if (output_type(index) != expected) {
          TRELVO_FATAL_IN(kInitDecoderSession,
                          "Decoder output %zu elem_type=%d differs from its cache input's %d",
                          index, output_type(index), expected);
        }
      }
    }
  }

  // CUDA device memory only when every session really got the CUDA provider (which only
  // a provider string naming CUDA gives): a provider that fell back to the CPU has no
  // device to bind to.
  void InitCuda() {
    // The device id comes from the conv front end's session.
    use_cuda_ = conv_->Cuda().enabled && encoder_->Cuda().enabled && decoder_->Cuda().enabled;
    if (use_cuda_) {
      cuda_memory_info_.emplace("Cuda", OrtDeviceAllocator, conv_->Cuda().device_id,
                                OrtMemTypeDefault);
    }
  }

  // Repeats the load-time rules on the actual outputs of a run: an odd count, float-like non-empty
  // logits, and one key/value pair per layer.
  void CheckDecoderOutputs(const std::vector<Ort::Value> &out) const {
    if (out.empty()) TRELVO_FATAL_IN(kForwardLLM, "ForwardLLM: empty outputs");
    if (!out[0].IsTensor()) TRELVO_FATAL_IN(kForwardLLM, "ForwardLLM: logits is not a tensor");
    // 1 + 2L outputs is always odd, so an even count cannot be a whole number of layers.
    if (out.size() % 2 == 0) {
      TRELVO_FATAL_IN(kForwardLLM,
                      "ForwardLLM: output count mismatch: expect 1+2*num_layers, got %zu",
                      out.size());
    }
    if (!IsFloatLikeType(ElemType(out[0]))) {
      TRELVO_FATAL_IN(kForwardLLM,
                      "ForwardLLM: logits must be float32 or float16, got elem_type=%d",
                      ElemType(out[0]));
    }
    // Fed at least one token, the decoder must score at least one row.
    if (out[0].GetTensorTypeAndShapeInfo().GetElementCount() == 0) {
      TRELVO_FATAL_IN(kForwardLLM,
                      "ForwardLLM: the decoder '%s' returned logits without scores: [%s]",
                      config_.qwen3_asr.decoder.c_str(), ShapeText(Shape(out[0])).c_str());
    }
    const auto layers = static_cast<int32_t>((out.size() - 1) / 2);
    if (layers != num_layers_) {
      TRELVO_FATAL_IN(kForwardLLM, "ForwardLLM: KV outputs layers mismatch: expected=%d, got=%d",
                      num_layers_, layers);
    }
  }

  // max_total_len_ is the decoder's static past_key size.
  bool CapacityFromModel() const {
    // Dim 1 is static only when positive. A dynamic axis is negative and uses the option instead.
    return kv_shape_template_.size() >= 2 && kv_shape_template_[1] > 0;
  }

  OfflineModelConfig config_;
  // The allocator for the cache tensors.
  Ort::AllocatorWithDefaultOptions allocator_;
  // The host memory that decoder and encoder outputs are bound to under CUDA.
  Ort::MemoryInfo cpu_memory_info_;
  std::optional<Ort::MemoryInfo> cuda_memory_info_;  // present only when use_cuda_
  std::unique_ptr<ModelSession> conv_;
  std::unique_ptr<ModelSession> encoder_;
  std::unique_ptr<ModelSession> decoder_;
  bool use_cuda_ = false;
  int32_t num_layers_ = 0;
  int32_t max_total_len_ = 0;
  int32_t kv_key_type_ = 0;    // ONNX element type of decoder input 4 (every layer's key)
  int32_t kv_value_type_ = 0;  // and of input 5
  std::vector<int64_t> kv_shape_template_;  // decoder input 4 as declared; dynamic axes < 0
};

// Everything is loaded and checked here, so a constructed model has already passed every load-time
// check.
OfflineQwen3ASRModel::OfflineQwen3ASRModel(const OfflineModelConfig &config)
    : impl_(std::make_unique<Impl>(config)) {}

// Defined here, where Impl is complete, because std::unique_ptr must see the full type to destroy
// it.
OfflineQwen3ASRModel::~OfflineQwen3ASRModel() = default;

Ort::Value OfflineQwen3ASRModel::ForwardConvFrontend(Ort::Value features) const {
  return impl_->ForwardConvFrontend(std::move(features));
}

Ort::Value OfflineQwen3ASRModel::ForwardEncoder(Ort::Value conv_out,
                                                Ort::Value feature_attention_mask) const {
  return impl_->ForwardEncoder(std::move(conv_out), std::move(feature_attention_mask));
}

// cache_position is a pointer and is not moved, so the caller can pass the same positions to
// ApplyKvDeltaInplace afterwards.
std::pair<Ort::Value, KvDeltas> OfflineQwen3ASRModel::ForwardLLM(Ort::Value input_ids,
                                                                 Ort::Value audio_features,
                                                                 Ort::Value attention_mask,
                                                                 Ort::Value *cache_position,
                                                                 KvCache *cache) const {
  return impl_->ForwardLLM(std::move(input_ids), std::move(audio_features),
                           std::move(attention_mask), cache_position, cache);
}

KvCache OfflineQwen3ASRModel::CreateEmptyKVCache() const { return impl_->CreateEmptyKVCache(); }

void OfflineQwen3ASRModel::ApplyKvDeltaInplace(KvCache *cache, const KvDeltas &deltas,
                                               const Ort::Value &cache_position) const {
  impl_->ApplyKvDeltaInplace(cache, deltas, cache_position);
}

int32_t OfflineQwen3ASRModel::MaxTotalLen() const { return impl_->MaxTotalLen(); }

OrtAllocator *OfflineQwen3ASRModel::Allocator() const { return impl_->Allocator(); }

bool OfflineQwen3ASRModel::UseCuda() const { return impl_->UseCuda(); }

}  // namespace trelvo
