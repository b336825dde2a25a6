/*
 * Implements OfflineMoonshineModelV2 through a hidden Impl holding the encoder and merged-decoder
 * sessions. At construction, the decoder's declared inputs give the cache layout: whether it takes
 * an encoder attention mask, and its head count, head size and layer count. CheckCacheLayout then
 * validates that layout fatally before the empty initial cache is allocated. For each utterance
 * the caller runs ForwardEncoder once, starts from GetInitialKvCache, and passes ForwardDecoder
 * the cache it last returned. Every mask is a view over one buffer of ones owned by Impl.
 */
#include "csrc/offline-moonshine-model-v2.h"

#include <array>
#include <string>

#include "csrc/log.h"
#include "csrc/model-session.h"
#include "csrc/offline-moonshine-decoder.h"
#include "csrc/onnx-utils.h"

namespace trelvo {
namespace {

constexpr char kInitEncoder[] = "InitEncoder";
constexpr char kInitDecoder[] = "InitDecoder";

constexpr auto kFloat = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;

// Substring match: for example, "past_key_values.0.decoder.key" contains "key_values".
bool Contains(const char *name, const char *part) {
  return std::string(name).find(part) != std::string::npos;
}

}  // namespace

class OfflineMoonshineModelV2::Impl {
 public:
  // config_ is declared before both sessions, so it is initialized first and can be read while
  // they are built.
  explicit Impl(const OfflineModelConfig &config)
      : config_(config),
        encoder_(config_.moonshine.encoder, config_.num_threads, config_.provider, false,
                 kInitEncoder),
        decoder_(config_.moonshine.merged_decoder, config_.num_threads, config_.provider, false,
                 kInitDecoder) {
    // The greedy search reads the encoder output as [1, T, D], and the logits.
    encoder_.CheckOutput(0, kFloat, 3);
    InitDecoder();
    InitKvCache();
  }

  Ort::Value ForwardEncoder(Ort::Value samples) {
    std::vector<Ort::Value> inputs;
    // An encoder that declares two or more inputs gets the samples, then a mask of ones of the
    // same shape [1, N].
    if (encoder_.InputNames().size() >= 2) {
      const std::vector<int64_t> shape = samples.GetTensorTypeAndShapeInfo().GetShape();
      inputs.push_back(std::move(samples));
      inputs.push_back(Ones(shape));
    } else {
      inputs.push_back(std::move(samples));
    }
    std::vector<Ort::Value> out = encoder_.Run(inputs);
    CheckTensor(out[0], kFloat, 2, "The encoder's output");
    return std::move(out[0]);
  }

  std::pair<Ort::Value, std::vector<Ort::Value>> ForwardDecoder(Ort::Value tokens,
                                                                Ort::Value encoder_out,
                                                                std::vector<Ort::Value> cache) {
    // The cross-attention entries exist once the first layer's key holds more than one
    // position.
    CheckTensor(cache[2], kFloat, 3, "The decoder's cross-attention key cache");
    // cache[2] is layer 0's cross-attention key. It starts with length 0, so the first step gets
    // false and computes the cross-attention entries. After that its length is the encoder's, for
    // example 16, which gives true.
    bool use_cache_branch = cache[2].GetTensorTypeAndShapeInfo().GetShape()[2] > 1;

    std::vector<Ort::Value> inputs;
    inputs.reserve(4 + cache.size());
    // The mask has one entry per sample the frames cover: kMoonshineSamplesPerFrame times the
    // frame count from axis 1 of the encoder output.
    if (need_attention_mask_) {
      const int64_t num_frames = encoder_out.GetTensorTypeAndShapeInfo().GetShape()[1];
      inputs.push_back(Ones({1, kMoonshineSamplesPerFrame * num_frames}));
    }
    inputs.push_back(std::move(tokens));
    inputs.push_back(std::move(encoder_out));
    // Views leave `cache` owning its tensors, so entries not replaced below stay valid and keep
    // their buffers.
    for (Ort::Value &v : cache) inputs.push_back(View(&v));
    // TensorOver views the local flag, which lives until Run returns.
    inputs.push_back(TensorOver(&use_cache_branch, {1}));

    std::vector<Ort::Value> out = decoder_.Run(inputs);
    // Output 0 is the logits, and entry k of a layer comes from output 4 x layer + k + 1. For
    // example, layer 1's self-attention key cache[4] takes out[5].
    for (int32_t layer = 0; layer < num_layers_; ++layer) {
      // Self-attention key and value always; the cross-attention pair only when this step
      // computed it.
      const int32_t num_replaced = use_cache_branch ? 2 : 4;
      for (int32_t k = 0; k < num_replaced; ++k) {
        cache[4 * layer + k] = std::move(out[4 * layer + k + 1]);
      }
    }
    return {std::move(out[0]), std::move(cache)};
  }

  // The views share Impl's zero-length tensors, so every utterance can start from them. They are
  // valid only while the model lives.
  std::vector<Ort::Value> GetInitialKvCache() {
    std::vector<Ort::Value> ans;
    ans.reserve(initial_cache_.size());
    for (Ort::Value &v : initial_cache_) ans.push_back(View(&v));
    return ans;
  }

  int32_t NumLayers() const { return num_layers_; }

 private:
  void InitDecoder() {
    const std::vector<const char *> &names = decoder_.InputNames();
    const auto num_inputs = static_cast<int32_t>(names.size());
    // Any input whose name contains the substring turns the mask on.
    for (const char *name : names) {
      if (Contains(name, "encoder_attention_mask")) need_attention_mask_ = true;
    }
    // The first key_values input alone sets num_head_ and head_dim_. A dynamic axis reads as -1,
    // which CheckCacheLayout rejects.
    for (size_t i = 0; i < names.size(); ++i) {
      if (!Contains(names[i], "key_values")) continue;
      const std::vector<int64_t> shape = decoder_.InputShape(i);
      if (shape.size() != 4) {
        TRELVO_FATAL_IN(kInitDecoder, "The shape for %s should be 4-d. Given: %d-d", names[i],
                        static_cast<int32_t>(shape.size()));
      }
      num_head_ = static_cast<int32_t>(shape[1]);
      head_dim_ = static_cast<int32_t>(shape[3]);
      break;
    }
    // Token ids, encoder output and use_cache_branch, and the mask when there is one.
    num_layers_ = (num_inputs - (need_attention_mask_ ? 4 : 3)) / 4;

    if (config_.debug) {
      TRELVO_LOGE_IN(kInitDecoder, "need attention mask: %d", need_attention_mask_ ? 1 : 0);
      TRELVO_LOGE_IN(kInitDecoder, "num_head: %d", num_head_);
      TRELVO_LOGE_IN(kInitDecoder, "head_dim: %d", head_dim_);
      TRELVO_LOGE_IN(kInitDecoder, "num_layers: %d", num_layers_);
    }
    // This runs before InitKvCache, so no cache is allocated from a bad layout.
    CheckCacheLayout();
  }

  // Every step reads cache entry 2 and output 1 + 4 x num_layers - 1, and the cache is
  // allocated with the declared heads and head size.
  void CheckCacheLayout() const {
    if (num_layers_ < 1) {
      TRELVO_FATAL_IN(kInitDecoder,
                      "The decoder declares %d inputs: no layer of 4 key_values cache inputs",
                      static_cast<int32_t>(decoder_.InputNames().size()));
    }
    const auto num_outputs = static_cast<int32_t>(decoder_.OutputNames().size());
    if (num_outputs < 1 + 4 * num_layers_) {
      TRELVO_FATAL_IN(kInitDecoder,
                      "The decoder declares %d outputs; expected the logits and 4 cache "
                      "entries for each of its %d layers",
                      num_outputs, num_layers_);
    }
    if (num_head_ < 0 || head_dim_ < 0) {
      TRELVO_FATAL_IN(kInitDecoder,
                      "Expect fixed sizes for axes 1 (num_head) and 3 (head_dim) of the "
                      "key_values inputs. Given: %d, %d",
                      num_head_, head_dim_);
    }
    // Output 0 is the logits [1, 1, V]. Output 3 becomes cache[2], whose axis 2 picks
    // use_cache_branch on the next step.
    decoder_.CheckOutput(0, kFloat, 3);
    decoder_.CheckOutput(3, kFloat, 3);  // the next step reads its length
  }

  // Allocates 4 x num_layers_ tensors from the decoder's allocator, each empty along axis 2.
  void InitKvCache() {
    const std::array<int64_t, 4> shape = {1, num_head_, 0, head_dim_};
    for (int32_t i = 0; i < 4 * num_layers_; ++i) {
      initial_cache_.push_back(
          Ort::Value::CreateTensor<float>(decoder_.Allocator(), shape.data(), shape.size()));
    }
  }

  // An int64 tensor of ones over the shared buffer, which grows as needed: the masks of
  // every run are all ones.
  Ort::Value Ones(const std::vector<int64_t> &shape) {
    // n is the product of the dimensions; for example, [1, 19200] needs 19200 ones. The buffer
    // only grows, so a tensor from Ones is used only in the run it was made for.
    int64_t n = 1;
    for (const int64_t d : shape) n *= d;
    if (static_cast<int64_t>(ones_.size()) < n) ones_.assign(n, 1);
    return TensorOver(ones_.data(), shape);
  }

  OfflineModelConfig config_;
  ModelSession encoder_;
  ModelSession decoder_;
  std::vector<Ort::Value> initial_cache_;
  std::vector<int64_t> ones_;
  int32_t num_head_ = 0;
  int32_t head_dim_ = 0;
  int32_t num_layers_ = 0;
  bool need_attention_mask_ = false;
};

// The constructor builds Impl, which opens both sessions and checks the cache layout before this
// object exists.
OfflineMoonshineModelV2::OfflineMoonshineModelV2(const OfflineModelConfig &config)
    : impl_(std::make_unique<Impl>(config)) {}

// The destructor is defined here, where Impl is complete, as std::unique_ptr needs in order to
// delete it.
OfflineMoonshineModelV2::~OfflineMoonshineModelV2() = default;

Ort::Value OfflineMoonshineModelV2::ForwardEncoder(Ort::Value samples) {
  return impl_->ForwardEncoder(std::move(samples));
}

std::pair<Ort::Value, std::vector<Ort::Value>> OfflineMoonshineModelV2::ForwardDecoder(
    Ort::Value tokens, Ort::Value encoder_out, std::vector<Ort::Value> cache) {
  return impl_->ForwardDecoder(std::move(tokens), std::move(encoder_out), std::move(cache));
}

std::vector<Ort::Value> OfflineMoonshineModelV2::GetInitialKvCache() {
  return impl_->GetInitialKvCache();
}

int32_t OfflineMoonshineModelV2::NumLayers() const { return impl_->NumLayers(); }

}  // namespace trelvo
