/*
 * Loads a FireRedASR encoder and decoder as one session pair, reads the model's sizes and feature
 * normalisation from the encoder's metadata, and checks the decoder's cache input and outputs
 * against them before any run. The public class only forwards to Impl, which owns the config, the
 * sessions and the metadata. A caller runs ForwardEncoder once per utterance for the
 * cross-attention caches, takes zero self-attention caches from GetInitialKvCache, then calls
 * ForwardDecoder once per token, feeding each step's returned values into the next.
 * fixed_cache_length_, set once while the decoder is checked, decides the length every later
 * initial cache gets.
 */
#include "csrc/offline-fire-red-asr-model.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "csrc/encoder-decoder-sessions.h"
#include "csrc/log.h"
#include "csrc/model-session.h"
#include "csrc/onnx-utils.h"

namespace trelvo {
namespace {

constexpr char kInitEncoder[] = "InitEncoder";
constexpr char kInitDecoder[] = "InitDecoder";

constexpr auto kFloat = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;

// Every size comes from an integer key of the encoder session's metadata; cmvn pairs the two float
// lists, and the format string is the message for lists whose sizes do not agree.
OfflineFireRedAsrModelMetaData ReadMetaData(const ModelSession &encoder) {
  OfflineFireRedAsrModelMetaData m;
  m.num_decoder_layers = encoder.ReadInt("num_decoder_layers");
  m.num_head = encoder.ReadInt("num_head");
  m.head_dim = encoder.ReadInt("head_dim");
  m.sos = encoder.ReadInt("sos");
  m.eos = encoder.ReadInt("eos");
  m.max_len = encoder.ReadInt("max_len");
  m.cmvn = ReadMeanInvStddev(encoder, "cmvn_mean", "cmvn_inv_stddev",
                             "Incorrect cmvn. mean size: %d, inv_stddev size: %d");
  return m;
}

// The longest self-attention cache any utterance is given when the decoder leaves its
// length open, and the expression of max_len it is.
MetadataSize LongestOpenCache(int32_t max_len) {
  // For max_len 448: token limit 224, length min(228, 448) = 228, below max_len, so it is labelled
  // with the halved expression; for max_len 7: limit 3, min(7, 7) = 7, labelled max_len; max_len 0
  // gives length 0.
  const int32_t length = FireRedAsrCacheLength(FireRedAsrTokenLimit(max_len), max_len);
  return {length < max_len ? "(max_len / 2 + 4)" : "max_len", length};
}

}  // namespace

// Integer division rounds down, so max_len 7 allows 3 tokens.
int32_t FireRedAsrTokenLimit(int32_t max_len) { return max_len / 2; }

int32_t FireRedAsrCacheLength(int32_t max_tokens, int32_t max_len) {
  // The 4 extra positions are clipped at max_len: 2 tokens with max_len 5 give min(6, 5) = 5.
  return std::min(max_tokens + 4, max_len);
}

class OfflineFireRedAsrModel::Impl {
 public:
  // Members are built in declaration order: sessions_ reads config_, and meta_data_ comes from
  // InitEncoder, which reads sessions_, so config_, sessions_ and meta_data_ must stay declared in
  // that order. The decoder opens only afterwards, since InitDecoder checks it against meta_data_.
  explicit Impl(const OfflineModelConfig &config)
      : config_(config),
        sessions_(config_.fire_red_asr.encoder, config_.num_threads, config_.provider,
                  config_.debug, kInitEncoder),
        meta_data_(InitEncoder()) {
    sessions_.OpenDecoder(config_.fire_red_asr.decoder, kInitDecoder);
    InitDecoder();
  }

  std::pair<Ort::Value, Ort::Value> ForwardEncoder(Ort::Value features, Ort::Value features_len) {
    std::vector<Ort::Value> inputs;
    inputs.reserve(2);
    inputs.push_back(std::move(features));
    inputs.push_back(std::move(features_len));
    // With CUDA the caches stay on the device.
    return sessions_.RunEncoder(inputs);
  }

  std::tuple<Ort::Value, Ort::Value, Ort::Value, Ort::Value, Ort::Value, Ort::Value> ForwardDecoder(
      std::vector<Ort::Value> inputs) {
    // With CUDA only the logits come back to the host.
    std::vector<Ort::Value> out = sessions_.RunDecoder(inputs, {false, true, true});
    // The cross caches and the offset are moved back out of the input vector after the run, so the
    // caller owns them again for the next step without rebuilding them.
    return {std::move(out[0]),    std::move(out[1]),    std::move(out[2]),
            std::move(inputs[3]), std::move(inputs[4]), std::move(inputs[5])};
  }

  std::pair<Ort::Value, Ort::Value> GetInitialKvCache(int32_t n) const {
    const OfflineFireRedAsrModelMetaData &m = meta_data_;
    // With the length open and max_len 448: n 100 gives 100; n 0, a negative n or n 500 give 448.
    // A declared length of 64 wins over any n.
    int32_t length = m.max_len;
    if (fixed_cache_length_ > 0) {
      length = fixed_cache_length_;
    } else if (n > 0 && n <= m.max_len) {
      length = n;
    }
    // The axis order the decoder's cache input is checked against: layers at 0, batch 1 at 1,
    // length at 2, heads at 3, head_dim at 4.
    const std::vector<int64_t> shape = {m.num_decoder_layers, 1, length, m.num_head, m.head_dim};
    return {sessions_.Zeros(shape), sessions_.Zeros(shape)};
  }

  const OfflineFireRedAsrModelMetaData &GetModelMetadata() const { return meta_data_; }
  OrtAllocator *Allocator() const { return sessions_.Encoder().Allocator(); }

 private:
  OfflineFireRedAsrModelMetaData InitEncoder() const {
    const ModelSession &encoder = sessions_.Encoder();
    OfflineFireRedAsrModelMetaData m = ReadMetaData(encoder);
    // The two cross-attention caches go to the decoder as they are.
    const auto num_outputs = static_cast<int32_t>(encoder.OutputNames().size());
    // Fewer than two outputs is fatal; more are allowed.
    if (num_outputs < 2) {
      TRELVO_FATAL_IN(kInitEncoder, "Expect 2 encoder outputs. Given: %d", num_outputs);
    }
    // The features [1, T, C] are normalised with one mean per feature dimension.
    const std::vector<int64_t> features = encoder.InputShape(0);
    // Checked only for a rank-3 input whose last dimension is fixed; ONNX Runtime reports a
    // dynamic dimension as -1, which skips the check.
    if (features.size() == 3 && features[2] > 0 && features[2] != m.cmvn.Size()) {
      TRELVO_FATAL_IN(kInitEncoder,
                      "'cmvn_mean' holds %d values; the encoder's input '%s' has %lld features",
                      m.cmvn.Size(), encoder.InputNames()[0],
                      static_cast<long long>(features[2]));  // NOLINT(runtime/int)
    }
    return m;
  }

  void InitDecoder() {
    const ModelSession &decoder = sessions_.Decoder();
    const std::vector<const char *> &names = decoder.InputNames();
    for (size_t i = 0; i < names.size(); ++i) {
      // Only the input with this name is inspected; if the decoder has none, fixed_cache_length_
      // stays 0 and no input shape check runs.
      if (std::strcmp(names[i], "in_n_layer_self_k_cache") != 0) continue;
      const std::vector<int64_t> shape = decoder.InputShape(i);
      // A positive axis 2 is a fixed length every initial cache must use; a dynamic axis leaves
      // the length open.
      if (shape.size() >= 3 && shape[2] > 0) fixed_cache_length_ = static_cast<int32_t>(shape[2]);
      // The caches are [num_decoder_layers, 1, L, num_head, head_dim].
      sessions_.CheckDecoderInput(i, 5,
                                  {{"num_decoder_layers", meta_data_.num_decoder_layers, 0},
                                   {"num_head", meta_data_.num_head, 3},
                                   {"head_dim", meta_data_.head_dim, 4}});
      break;
    }
    // Caches of the longest length an utterance is given. With max_len 0 and an open
    // length that is none: no token is decoded, the caches are empty.
    const OfflineFireRedAsrModelMetaData &m = meta_data_;
    const MetadataSize length =
        fixed_cache_length_ > 0 ? MetadataSize{"the decoder's cache length", fixed_cache_length_}
                                : LongestOpenCache(m.max_len);
    std::vector<MetadataSize> sizes = {{"num_decoder_layers", m.num_decoder_layers},
                                       {"num_head", m.num_head},
                                       {"head_dim", m.head_dim}};
    // Inserted after num_decoder_layers so the list follows the cache's axis order; a length of 0
    // is left out rather than checked.
    if (length.value > 0) sizes.insert(sizes.begin() + 1, length);
    CheckCacheSize(kInitDecoder, sizes);
    // The greedy search reads the logits; the caches come back as the next step's input.
    decoder.CheckOutput(0, kFloat, 3);
    // Together with output 0, these are the three results ForwardDecoder takes from the run.
    decoder.CheckOutput(1, kFloat, 0);
    decoder.CheckOutput(2, kFloat, 0);
  }

  // Held by value and declared first, since sessions_ is built from its fields.
  OfflineModelConfig config_;
  EncoderDecoderSessions sessions_;
  OfflineFireRedAsrModelMetaData meta_data_;
  int32_t fixed_cache_length_ = 0;  // 0: the decoder leaves the length open
};

OfflineFireRedAsrModel::OfflineFireRedAsrModel(const OfflineModelConfig &config)
    : impl_(std::make_unique<Impl>(config)) {}

OfflineFireRedAsrModel::~OfflineFireRedAsrModel() = default;

std::pair<Ort::Value, Ort::Value> OfflineFireRedAsrModel::ForwardEncoder(Ort::Value features,
                                                                         Ort::Value features_len) {
  return impl_->ForwardEncoder(std::move(features), std::move(features_len));
}

std::tuple<Ort::Value, Ort::Value, Ort::Value, Ort::Value, Ort::Value, Ort::Value>
OfflineFireRedAsrModel::ForwardDecoder(Ort::Value tokens, Ort::Value self_k_cache,
                                       Ort::Value self_v_cache, Ort::Value cross_k_cache,
                                       Ort::Value cross_v_cache, Ort::Value offset) {
  // The push order is the decoder's input order, and Impl::ForwardDecoder hands back positions 3
  // to 5 as the cross caches and the offset.
  std::vector<Ort::Value> inputs;
  inputs.reserve(6);
  inputs.push_back(std::move(tokens));
  inputs.push_back(std::move(self_k_cache));
  inputs.push_back(std::move(self_v_cache));
  inputs.push_back(std::move(cross_k_cache));
  inputs.push_back(std::move(cross_v_cache));
  inputs.push_back(std::move(offset));
  return impl_->ForwardDecoder(std::move(inputs));
}

std::pair<Ort::Value, Ort::Value> OfflineFireRedAsrModel::GetInitialKvCache(int32_t n) const {
  return impl_->GetInitialKvCache(n);
}

const OfflineFireRedAsrModelMetaData &OfflineFireRedAsrModel::GetModelMetadata() const {
  return impl_->GetModelMetadata();
}

OrtAllocator *OfflineFireRedAsrModel::Allocator() const { return impl_->Allocator(); }

}  // namespace trelvo
