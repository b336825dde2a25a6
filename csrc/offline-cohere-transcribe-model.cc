/*
 * Wraps the two ONNX sessions of Cohere Transcribe behind an Impl. Construction opens the encoder,
 * checks its model type and reads num_layers and hidden_size from output 0. It then opens the
 * decoder, checks its three float outputs and reads num_heads and max_seq_len from the key cache's
 * shape, and last allocates the two zero caches. That order is required: the decoder check
 * compares against the encoder's layer count, and head_dim needs hidden_size. The forward calls
 * move their inputs into vectors and hand them to EncoderDecoderSessions.
 */
#include "csrc/offline-cohere-transcribe-model.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "csrc/encoder-decoder-sessions.h"
#include "csrc/log.h"
#include "csrc/model-session.h"
#include "csrc/onnx-utils.h"
#include "csrc/text-utils.h"

namespace trelvo {
namespace {

// Tags passed to the sessions and to every log or fatal message of each step, so messages read
// ":InitEncoder:<line> ...".
constexpr char kInitEncoder[] = "InitEncoder";
constexpr char kInitDecoder[] = "InitDecoder";

}  // namespace

void SetCohereTranscribeFeatures(FeatureExtractorConfig *f) {
  f->feature_dim = 128;
  f->normalize_type = "per_feature";
  f->low_freq = 0;
  f->remove_dc_offset = false;
  f->window_type = "hann";
  f->is_librosa = true;
}

// Substring test: "cuda:provider.conf" and "my-cuda" ask for CUDA, while "CUDA" does not.
bool ProviderAsksForCuda(const std::string &provider) {
  return provider.find("cuda") != std::string::npos;
}

class OfflineCohereTranscribeModel::Impl {
 public:
  // Members are built in declaration order. sessions_ reads config_, and encoder_ points into
  // sessions_, so neither declaration may move above the one it depends on.
  explicit Impl(const OfflineModelConfig &config)
      : config_(config),
        sessions_(config_.cohere_transcribe.encoder, config_.num_threads, config_.provider,
                  config_.debug, kInitEncoder),
        encoder_(&sessions_.Encoder()) {
    // Runs before the decoder is opened, so a wrong encoder fails first. It also sets num_layers_
    // and hidden_size_, which InitDecoder relies on.
    InitEncoder();
    // Device memory only when the sessions really run on CUDA and the provider asks for
    // it. ("cpu" and an empty provider never ask for it.)
    sessions_.OpenDecoder(config_.cohere_transcribe.decoder, kInitDecoder,
                          ProviderAsksForCuda(config_.provider));
    // Set only once the decoder is open; until then it stays nullptr.
    decoder_ = &sessions_.Decoder();
    InitDecoder();
    // Needs every size read by both Init steps.
    InitKVCache();
  }

  std::pair<Ort::Value, Ort::Value> ForwardEncoder(Ort::Value features) {
    std::vector<Ort::Value> inputs;
    // The features are moved in, so the caller's tensor is released by the run.
    inputs.push_back(std::move(features));
    return sessions_.RunEncoder(inputs);
  }

  std::tuple<Ort::Value, Ort::Value, Ort::Value> ForwardDecoder(std::vector<Ort::Value> inputs) {
    // Only the scores come back to the host; the caches stay on the device.
    std::vector<Ort::Value> out = sessions_.RunDecoder(inputs, {false, true, true});
    // Reading entries 0 to 2 relies on InitDecoder having refused models with fewer than three
    // outputs.
    return {std::move(out[0]), std::move(out[1]), std::move(out[2])};
  }

  Ort::Value &SelfKCache() { return self_k_cache_; }
  Ort::Value &SelfVCache() { return self_v_cache_; }
  int32_t MaxSeqLen() const { return max_seq_len_; }
  bool UseCuda() const { return sessions_.UseCuda(); }

 private:
  void InitEncoder() {
    // Missing metadata reads as "", which the check below refuses. Any type containing
    // "cohere-transcribe" is accepted, for example "x-cohere-transcribe-y".
    const std::string model_type = encoder_->ReadString("model_type", "");
    if (model_type.find("cohere-transcribe") == std::string::npos) {
      TRELVO_FATAL_IN(kInitEncoder, "Expect model type 'cohere-transcribe-03-2026'. Given: '%s'",
                      PrintableExcerpt(model_type).c_str());
    }
    // Both outputs are handed to the decoder.
    const auto num_outputs = static_cast<int32_t>(encoder_->OutputNames().size());
    if (num_outputs < 2) {
      TRELVO_FATAL_IN(kInitEncoder, "Expect 2 encoder outputs. Given: %d", num_outputs);
    }
    const std::vector<int64_t> shape = encoder_->OutputShape(0);
    if (shape.size() != 4) {
      TRELVO_FATAL_IN(kInitEncoder, "Expect 4-d for encoder output 0. Given: %d",
                      static_cast<int32_t>(shape.size()));
    }
    // Output 0 is [num_layers, 1, slots, hidden]. A dynamic axis reads as -1 and is refused below;
    // for example, encoder-dynamic gives "-1, 8".
    num_layers_ = static_cast<int32_t>(shape[0]);
    hidden_size_ = static_cast<int32_t>(shape[3]);
    // The cache geometry comes from these sizes: a model that leaves them open cannot
    // be given its caches.
    if (num_layers_ <= 0 || hidden_size_ <= 0) {
      TRELVO_FATAL_IN(kInitEncoder,
                      "Expect fixed sizes for axes 0 (num_layers) and 3 (hidden_size) of encoder "
                      "output 0. Given: %d, %d",
                      num_layers_, hidden_size_);
    }
  }

  void InitDecoder() {
    // Scores and the two caches.
    const auto num_outputs = static_cast<int32_t>(decoder_->OutputNames().size());
    if (num_outputs < 3) {
      TRELVO_FATAL_IN(kInitDecoder, "Expect 3 decoder outputs. Given: %d", num_outputs);
    }
    // Scores must be rank 3: [1, L, V].
    decoder_->CheckOutput(0, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, 3);
    // The caches come back as the float caches the next step is given (their rank is
    // checked with their sizes below).
    decoder_->CheckOutput(1, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, 0);
    decoder_->CheckOutput(2, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, 0);
    const std::vector<int64_t> scores_shape = decoder_->OutputShape(0);
    // The last axis of the scores. It is only printed, so a dynamic value is tolerated here.
    vocab_size_ = scores_shape.empty() ? -1 : static_cast<int32_t>(scores_shape.back());

    const std::vector<int64_t> shape = decoder_->OutputShape(1);
    if (shape.size() != 5) {
      TRELVO_FATAL_IN(kInitDecoder, "Expect 5-d for decoder output 1. Given: %d",
                      static_cast<int32_t>(shape.size()));
    }
    // Compared with the encoder's layer count; decoder-3-layers is refused with "Expected
    // num_layers 2. Given: 3".
    if (shape[0] != num_layers_) {
      TRELVO_FATAL_IN(kInitDecoder, "Expected num_layers %d. Given: %d", num_layers_,
                      static_cast<int32_t>(shape[0]));
    }
    // Axis 1 is the batch and is not read. Axis 4 is not read either; head_dim is derived below
    // instead.
    num_heads_ = static_cast<int32_t>(shape[2]);
    max_seq_len_ = static_cast<int32_t>(shape[3]);
    if (num_heads_ <= 0 || max_seq_len_ <= 0) {
      TRELVO_FATAL_IN(kInitDecoder,
                      "Expect fixed sizes for axes 2 (num_heads) and 3 (max_seq_len) of decoder "
                      "output 1. Given: %d, %d",
                      num_heads_, max_seq_len_);
    }
    // Integer division; the test models give 8 / 2 = 4.
    head_dim_ = hidden_size_ / num_heads_;

    if (config_.debug) {
      std::ostringstream os;
      os << "num_layers: " << num_layers_ << "\n"
         << "max_seq_len: " << max_seq_len_ << "\n"
         << "num_heads: " << num_heads_ << "\n"
         << "hidden_size: " << hidden_size_ << "\n"
         << "head_dim: " << head_dim_ << "\n"
         << "vocab_size: " << vocab_size_ << "\n";
      // Goes through the error log, so the sizes reach stderr after the encoder's metadata dump.
      TRELVO_LOGE_IN(kInitDecoder, "%s", os.str().c_str());
    }
  }

  void InitKVCache() {
    // A batch axis of 1: each cache serves one utterance at a time. The test models give [2, 1, 2,
    // 32, 4].
    const std::vector<int64_t> shape = {num_layers_, 1, num_heads_, max_seq_len_, head_dim_};
    self_k_cache_ = sessions_.Zeros(shape);
    self_v_cache_ = sessions_.Zeros(shape);
  }

  OfflineModelConfig config_;
  EncoderDecoderSessions sessions_;
  // Points into sessions_ and is valid for as long as this Impl lives.
  ModelSession *encoder_;            // of sessions_
  ModelSession *decoder_ = nullptr;  // of sessions_, once opened

  int32_t num_layers_ = 0;
  int32_t max_seq_len_ = 0;
  int32_t num_heads_ = 0;
  int32_t hidden_size_ = 0;
  int32_t head_dim_ = 0;
  int32_t vocab_size_ = 0;  // only printed

  // Stays empty until InitKVCache fills it.
  Ort::Value self_k_cache_{nullptr};
  Ort::Value self_v_cache_{nullptr};
};

// A model that fails any Init check ends the process inside this constructor.
OfflineCohereTranscribeModel::OfflineCohereTranscribeModel(const OfflineModelConfig &config)
    : impl_(std::make_unique<Impl>(config)) {}

OfflineCohereTranscribeModel::~OfflineCohereTranscribeModel() = default;

std::pair<Ort::Value, Ort::Value> OfflineCohereTranscribeModel::ForwardEncoder(
    Ort::Value features) {
  return impl_->ForwardEncoder(std::move(features));
}

std::tuple<Ort::Value, Ort::Value, Ort::Value> OfflineCohereTranscribeModel::ForwardDecoder(
    Ort::Value tokens, Ort::Value k_cache, Ort::Value v_cache, Ort::Value encoder_out0,
    Ort::Value encoder_out1, Ort::Value offset) {
  // The push order is the decoder's input order: tokens, key cache, value cache, the two encoder
  // outputs, offset.
  std::vector<Ort::Value> inputs;
  inputs.reserve(6);
  inputs.push_back(std::move(tokens));
  inputs.push_back(std::move(k_cache));
  inputs.push_back(std::move(v_cache));
  inputs.push_back(std::move(encoder_out0));
  inputs.push_back(std::move(encoder_out1));
  inputs.push_back(std::move(offset));
  return impl_->ForwardDecoder(std::move(inputs));
}

Ort::Value &OfflineCohereTranscribeModel::SelfKCache() { return impl_->SelfKCache(); }

Ort::Value &OfflineCohereTranscribeModel::SelfVCache() { return impl_->SelfVCache(); }

int32_t OfflineCohereTranscribeModel::MaxSeqLen() const { return impl_->MaxSeqLen(); }

bool OfflineCohereTranscribeModel::UseCuda() const { return impl_->UseCuda(); }

}  // namespace trelvo
