/*
 * Opens an encoder session and then a decoder session, decides when the decoder opens whether runs
 * bind outputs to CUDA device memory, and runs both accordingly; it also makes zero tensors and
 * checks decoder shapes and cache sizes against model metadata. The constructor must come first,
 * since OpenDecoder reads the encoder's CUDA info. Until OpenDecoder has run, UseCuda is false and
 * RunEncoder makes plain runs. RunDecoder and CheckDecoderInput need the decoder opened.
 */
#include "csrc/encoder-decoder-sessions.h"

#include <algorithm>
#include <string>

#include "csrc/log.h"

namespace trelvo {

EncoderDecoderSessions::EncoderDecoderSessions(const std::string &encoder, int32_t num_threads,
                                               const std::string &provider, bool debug,
                                               const char *step)
    : num_threads_(num_threads),
      provider_(provider),
      cpu_memory_(Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault)),
      encoder_(std::make_unique<ModelSession>(encoder, num_threads, provider, false, step)) {
  if (!encoder_) {
    TRELVO_FATAL_IN(step,
                    "Please pass buffer data or initialize encoder session outside of this "
                    "function");
  }
  if (debug) encoder_->LogMetaData("---encoder---\n");
}

void EncoderDecoderSessions::OpenDecoder(const std::string &decoder, const char *step,
                                         bool may_bind) {
  decoder_ = std::make_unique<ModelSession>(decoder, num_threads_, provider_, false, step);
  if (!decoder_) {
    TRELVO_FATAL_IN(step,
                    "Please pass buffer data or initialize decoder session outside of this "
                    "function");
  }
  // Device memory only when the sessions really run on CUDA: a provider that fell back to
  // the CPU has no device to bind to.
  const CudaProviderInfo &cuda = encoder_->Cuda();
  if (may_bind && cuda.enabled && decoder_->Cuda().enabled) {
    // The memory info takes the encoder's device id, and every later run makes that same device
    // current before binding.
    cuda_memory_.emplace("Cuda", OrtDeviceAllocator, cuda.device_id, OrtMemTypeDefault);
  }
}

namespace {

// Through ONNX Runtime's own call, which needs no CUDA runtime in this program; a failure
// (as where the library has no CUDA) raises Ort::Exception, like a failed run.
void MakeCudaDeviceCurrent(const Ort::MemoryInfo &device) {
  Ort::ThrowOnError(Ort::GetApi().SetCurrentGpuDeviceId(device.GetDeviceId()));
}

}  // namespace

std::pair<Ort::Value, Ort::Value> EncoderDecoderSessions::RunEncoder(
    const std::vector<Ort::Value> &inputs) {
  std::vector<Ort::Value> out;
  // Plain runs whenever the decoder is not open yet or either session is off CUDA.
  if (UseCuda()) {
    MakeCudaDeviceCurrent(*cuda_memory_);
    out = encoder_->RunWithBinding(inputs, {*cuda_memory_, *cuda_memory_});
  } else {
    out = encoder_->Run(inputs);
  }
  // Takes outputs 0 and 1 and drops any further ones; the encoder must yield at least two.
  return {std::move(out[0]), std::move(out[1])};
}

std::vector<Ort::Value> EncoderDecoderSessions::RunDecoder(const std::vector<Ort::Value> &inputs,
                                                           const std::vector<bool> &on_device) {
  if (!UseCuda()) return decoder_->Run(inputs);
  MakeCudaDeviceCurrent(*cuda_memory_);
  // One memory info per output, in output order, so the length of `on_device` sets how many
  // outputs are bound; for example, {true, false} keeps output 0 on the device and brings output 1
  // to the host.
  std::vector<const OrtMemoryInfo *> outputs;
  for (const bool device : on_device) {
    outputs.push_back(device ? static_cast<const OrtMemoryInfo *>(*cuda_memory_)
                             : static_cast<const OrtMemoryInfo *>(cpu_memory_));
  }
  return decoder_->RunWithBinding(inputs, outputs);
}

Ort::Value EncoderDecoderSessions::Zeros(const std::vector<int64_t> &shape) const {
  // Comes from the encoder's allocator even when used for the decoder; a shape with a 0 axis gives
  // an empty tensor, so the fill writes nothing.
  Ort::Value v = Ort::Value::CreateTensor<float>(encoder_->Allocator(), shape.data(), shape.size());
  std::fill_n(v.GetTensorMutableData<float>(), v.GetTensorTypeAndShapeInfo().GetElementCount(),
              0.0f);
  return v;
}

void EncoderDecoderSessions::CheckDecoderInput(size_t input, size_t rank,
                                               const std::vector<MetadataSize> &sizes) const {
  const std::vector<int64_t> shape = decoder_->InputShape(input);
  // A different rank skips every check, so only an input with exactly `rank` axes is compared.
  if (shape.size() != rank) return;
  for (const MetadataSize &m : sizes) {
    // A dynamic axis shows as a negative size; a declared 0 is a size like any other,
    // which no tensor the decoder is given could match.
    const int64_t declared = shape[m.axis];
    // For example, a declared 80 against a metadata value of 128 ends the process, while a dynamic
    // -1 passes.
    if (declared >= 0 && declared != m.value) {
      TRELVO_FATAL_IN(decoder_->Step(),
                      "Invalid value %d for '%s': the decoder's input '%s' has size %lld in "
                      "dimension %zu",
                      m.value, m.key, decoder_->InputNames()[input],
                      static_cast<long long>(declared), m.axis);  // NOLINT(runtime/int)
    }
  }
}

void CheckCacheSize(const char *step, const std::vector<MetadataSize> &sizes) {
  std::string keys, values;
  int64_t product = 1;
  for (const MetadataSize &m : sizes) {
    // A value below 1 ends the process before it is multiplied, so an empty or negative cache is
    // never accepted.
    if (m.value < 1) TRELVO_FATAL_IN(step, "Invalid value %d for '%s'", m.value, m.key);
    // Clamped at each step: the product stays at most 2^26 + 1, and times any int32 it cannot
    // overflow int64. Sizes 4, 448 and 1280 give 2,293,760, which passes.
    product = std::min(product * m.value, kMaxCacheValues + 1);
    // The keys and values are joined with " x " only for the error message.
    keys += (keys.empty() ? "" : " x ") + std::string(m.key);
    values += (values.empty() ? "" : " x ") + std::to_string(m.value);
  }
  if (product > kMaxCacheValues) {
    TRELVO_FATAL_IN(step,
                    "The self-attention caches of %s = %s values are too large (at most %lld)",
                    keys.c_str(), values.c_str(),
                    static_cast<long long>(kMaxCacheValues));  // NOLINT(runtime/int)
  }
}

}  // namespace trelvo
