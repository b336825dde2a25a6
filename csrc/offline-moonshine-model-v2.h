// The two networks of a second-generation Moonshine model: an encoder over raw 16 kHz
// samples and a merged decoder that runs every step with a key/value cache, computing the
// cross-attention entries on the first step and reusing them after (input
// use_cache_branch). The cache layout is read from the decoder's declared inputs. Built by
// the Moonshine v2 recognizer and driven by its greedy search.
#ifndef TRELVO_CSRC_OFFLINE_MOONSHINE_MODEL_V2_H_
#define TRELVO_CSRC_OFFLINE_MOONSHINE_MODEL_V2_H_

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "csrc/offline-model-config.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

class OfflineMoonshineModelV2 {
 public:
  // Opens both sessions of config.moonshine and derives the cache layout; a decoder
  // without a usable cache is fatal.
  explicit OfflineMoonshineModelV2(const OfflineModelConfig &config);
  ~OfflineMoonshineModelV2();

  OfflineMoonshineModelV2(const OfflineMoonshineModelV2 &) = delete;
  OfflineMoonshineModelV2 &operator=(const OfflineMoonshineModelV2 &) = delete;

  // samples: float [1, N] -> encoder output [1, T, ...]. Run errors raise Ort::Exception.
  Ort::Value ForwardEncoder(Ort::Value samples);

  // tokens: int64 [1, 1]. `cache` holds 4 entries per layer (self-attention key and value,
  // cross-attention key and value); it is taken over and returned updated with the logits
  // [1, 1, V]. Once the cross-attention entries exist they are kept, and only the
  // self-attention entries are replaced.
  std::pair<Ort::Value, std::vector<Ort::Value>> ForwardDecoder(Ort::Value tokens,
                                                                Ort::Value encoder_out,
                                                                std::vector<Ort::Value> cache);

  // Views of the empty cache every utterance starts from: 4 x NumLayers() tensors
  // [1, num_head, 0, head_dim].
  std::vector<Ort::Value> GetInitialKvCache();

  int32_t NumLayers() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_OFFLINE_MOONSHINE_MODEL_V2_H_
