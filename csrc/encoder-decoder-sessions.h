// The two ONNX Runtime sessions of an encoder-decoder model and where their large
// tensors live. The encoder opens first, so that its metadata is read and checked before
// the decoder opens. When both sessions run on the CUDA execution provider, every run
// first makes the sessions' device current and keeps the outputs the caller names in
// device memory through input/output binding; otherwise runs are plain runs. Used by the
// encoder-decoder model families (Whisper, Cohere Transcribe, FireRedASR).
#ifndef TRELVO_CSRC_ENCODER_DECODER_SESSIONS_H_
#define TRELVO_CSRC_ENCODER_DECODER_SESSIONS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "csrc/model-session.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

// A size that model metadata gives: its key and value, and where it applies, the axis of
// a tensor.
struct MetadataSize {
  const char *key;
  int32_t value;
  size_t axis = 0;
};

// The sessions' largest self-attention cache: the decoders get two of them, made anew for
// every utterance. Far above any model's.
constexpr int64_t kMaxCacheValues = int64_t{1} << 26;

// Ends the process (a line logged under `step`, naming the keys) when a self-attention
// cache of the product of `sizes` values would be empty or larger than kMaxCacheValues.
void CheckCacheSize(const char *step, const std::vector<MetadataSize> &sizes);

class EncoderDecoderSessions {
 public:
  // Opens the encoder; with `debug` its custom metadata is logged under the heading
  // "---encoder---". Lines logged for the encoder name `step`.
  EncoderDecoderSessions(const std::string &encoder, int32_t num_threads,
                         const std::string &provider, bool debug, const char *step);

  // Opens the decoder (lines logged for it name `step`) and decides where tensors live:
  // runs bind to CUDA device memory when `may_bind` and both sessions run on CUDA.
  void OpenDecoder(const std::string &decoder, const char *step, bool may_bind = true);

  ModelSession &Encoder() const { return *encoder_; }
  // Valid after OpenDecoder.
  ModelSession &Decoder() const { return *decoder_; }
  // Whether runs bind tensors to CUDA device memory.
  bool UseCuda() const { return cuda_memory_.has_value(); }

  // Encoder outputs 0 and 1 for `inputs` (in declaration order); on CUDA they stay in
  // device memory, to be handed to the decoder.
  std::pair<Ort::Value, Ort::Value> RunEncoder(const std::vector<Ort::Value> &inputs);

  // One decoder run: on CUDA, output i stays in device memory when on_device[i] and
  // comes to the host otherwise, and only those outputs are computed; on the CPU every
  // output is.
  std::vector<Ort::Value> RunDecoder(const std::vector<Ort::Value> &inputs,
                                     const std::vector<bool> &on_device);

  // A float tensor of `shape` filled with zeros, from the default allocator.
  Ort::Value Zeros(const std::vector<int64_t> &shape) const;

  // Ends the process, naming the key, when decoder input `input` declares `rank` axes and
  // one of them a size other than the metadata's.
  void CheckDecoderInput(size_t input, size_t rank, const std::vector<MetadataSize> &sizes) const;

 private:
  int32_t num_threads_;
  std::string provider_;
  Ort::MemoryInfo cpu_memory_;
  std::optional<Ort::MemoryInfo> cuda_memory_;  // present only when both run on CUDA
  std::unique_ptr<ModelSession> encoder_;
  std::unique_ptr<ModelSession> decoder_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_ENCODER_DECODER_SESSIONS_H_
