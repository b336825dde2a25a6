// One ONNX Runtime session over a model file together with what every model wrapper keeps
// beside it: its own environment, session options from the thread count and provider, the
// default allocator, input and output names in session order, and the custom metadata.
// The model families of the recognizers build on it and read their own metadata keys.
#ifndef TRELVO_CSRC_ONNX_MODEL_SESSION_H_
#define TRELVO_CSRC_ONNX_MODEL_SESSION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

class OnnxModelSession {
 public:
  // Opens `filename`; ONNX Runtime errors leave as its exceptions. With `debug` set the
  // whole metadata listing is logged in one log entry before anything reads a key.
  OnnxModelSession(const std::string &filename, int32_t num_threads, const std::string &provider,
                   bool debug);

  // One run with default run options: `inputs` bound to the session's input names in
  // session order, every output requested by name. The inputs are only read. A number of
  // inputs other than the session's throws Ort::Exception.
  std::vector<Ort::Value> Run(const std::vector<Ort::Value> &inputs);

  OrtAllocator *Allocator() const { return allocator_; }
  const Ort::ModelMetadata &MetaData() const { return meta_data_; }
  const std::vector<std::string> &InputNames() const { return input_names_; }
  const std::vector<std::string> &OutputNames() const { return output_names_; }

  // The declared shape of output `i`; dynamic axes are -1.
  std::vector<int64_t> OutputShape(size_t i) const;

 private:
  Ort::Env env_;
  Ort::SessionOptions sess_opts_;
  Ort::AllocatorWithDefaultOptions allocator_;
  std::unique_ptr<Ort::Session> session_;
  std::vector<std::string> input_names_;
  std::vector<const char *> input_names_ptr_;
  std::vector<std::string> output_names_;
  std::vector<const char *> output_names_ptr_;
  Ort::ModelMetadata meta_data_{nullptr};
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_ONNX_MODEL_SESSION_H_
