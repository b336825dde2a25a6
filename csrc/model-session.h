// One ONNX Runtime session of a model file together with what every model wrapper of both
// programs holds: its own environment, session options from the configured threads and
// provider, the default allocator, the input and output names, the custom metadata and
// lookups that stop the program when a required key is missing or invalid. Every run of
// a network in both programs goes through it, so that it can count the time spent inside
// ONNX Runtime.
#ifndef TRELVO_CSRC_MODEL_SESSION_H_
#define TRELVO_CSRC_MODEL_SESSION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "csrc/log.h"
#include "csrc/session.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo {

// A model opens its session and reads and checks its metadata in its set-up step, Init:
// the lines logged on the way name that step (TRELVO_LOGE_IN(kInitStep, ...)), whichever
// helper writes them. Models of several networks name one step per network.
constexpr char kInitStep[] = "Init";

// Runs of ONNX Runtime sessions and the wall time spent inside them.
struct RunStats {
  int64_t runs = 0;
  double seconds = 0;
  // TotalStats only: wall time from the start of the first run to the end of the last.
  double span_seconds = 0;
};

class ModelSession {
 public:
  // Opens `model`; errors of ONNX Runtime raise its exceptions. A model that declares a
  // dimension ONNX Runtime cannot be given (CheckDeclaredDimensions) is fatal before
  // ONNX Runtime sees it. With `debug` set the model's custom metadata is logged. Every
  // line logged by the session names `step`; ONNX Runtime's own log lines name `log_id`
  // (the model family).
  ModelSession(const std::string &model, int32_t num_threads, const std::string &provider,
               bool debug, const char *step = kInitStep, const char *log_id = "");
  // The same for a model held in memory (`size` bytes at `model_data`, read during the
  // call), read from the file `name` (named in messages); its weights must all be inside
  // it.
  ModelSession(const void *model_data, size_t size, const std::string &name, int32_t num_threads,
               const std::string &provider, bool debug, const char *step = kInitStep,
               const char *log_id = "");

  Ort::Session &Session() { return *session_; }
  OrtAllocator *Allocator() const { return allocator_; }
  const Ort::ModelMetadata &MetaData() const { return meta_data_; }
  const std::vector<const char *> &InputNames() const { return input_names_ptr_; }
  const std::vector<const char *> &OutputNames() const { return output_names_ptr_; }
  // Whether the session options got the CUDA execution provider, and its device.
  const CudaProviderInfo &Cuda() const { return cuda_; }

  // One run with default run options: `inputs` bound to the input names in session
  // order, every output requested. A number of inputs other than the session's throws
  // Ort::Exception.
  std::vector<Ort::Value> Run(const std::vector<Ort::Value> &inputs);

  // One run through an IO binding, for models that keep large tensors in device memory
  // between runs: `inputs` bound to the input names in session order, output i bound to
  // the memory that `outputs[i]` describes (only the first outputs.size() outputs are
  // computed). Returns the bound outputs in order. Input count as for Run.
  std::vector<Ort::Value> RunWithBinding(const std::vector<Ort::Value> &inputs,
                                         const std::vector<const OrtMemoryInfo *> &outputs);

  // One run through an IO binding whose outputs are written into the given tensors:
  // `inputs` bound to the input names in session order, output i bound to
  // `outputs[i]` (only the first outputs.size() outputs are computed). The tensors must
  // have the shapes and element types the run produces. Input count as for Run.
  void RunInto(const std::vector<Ort::Value> &inputs, std::vector<Ort::Value> *outputs);

  // One run with default run options for models whose wrappers bind only their first
  // `num_inputs` inputs (in session order) or read only some outputs: the outputs named
  // in `output_names` are returned in that order. More inputs than the session has
  // throws Ort::Exception.
  std::vector<Ort::Value> RunFirstInputs(const Ort::Value *inputs, size_t num_inputs,
                                         const std::vector<const char *> &output_names);

  // The runs of this session since it was opened, with the time spent inside them (runs
  // that throw count too). A session is run from one thread at a time.
  const RunStats &Stats() const { return stats_; }
  // The runs of every session of the process since it started or since the last
  // ResetTotalStats, with the time spent inside them and the span they cover:
  // benchmarks read it around a decoding call to tell the time inside ONNX Runtime from
  // the time around it. The programs never print it. Safe to read while other threads
  // run sessions.
  static RunStats TotalStats();
  static void ResetTotalStats();

  // Logs `heading` followed by every custom metadata key and value and then `tail`, as
  // one line under the session's step; for models that print their metadata under their
  // own heading.
  void LogMetaData(const std::string &heading, const std::string &tail = "") const;

  // The declared shape of output `i`; dynamic axes are -1.
  std::vector<int64_t> OutputShape(size_t i) const;
  // The declared element type of output `i`.
  ONNXTensorElementDataType OutputElementType(size_t i) const;
  // The declared shape of input `i`; dynamic axes are -1.
  std::vector<int64_t> InputShape(size_t i) const;
  // The declared element type of input `i`.
  ONNXTensorElementDataType InputElementType(size_t i) const;

  // Fatal unless the model has an output `i` declared with element type `type` and, when
  // it declares a shape, at least `min_rank` dimensions. (An output declared without a
  // shape is left to the run-time checks of the code that reads it.)
  void CheckOutput(size_t i, ONNXTensorElementDataType type, size_t min_rank) const;

  // The set-up step the session's log lines name.
  const char *Step() const { return step_; }

  // A required integer key: fatal when absent, empty or negative (not a number reads -1).
  int32_t ReadInt(const char *key) const;
  // An integer key with a default for when it is absent or empty; fatal when negative.
  int32_t ReadInt(const char *key, int32_t default_value) const;
  // A required string key: fatal when absent or empty.
  std::string ReadString(const char *key) const;
  // An optional string key: `default_value` when absent or empty.
  std::string ReadString(const char *key, const std::string &default_value) const;
  // A required comma-separated float list: fatal when absent, empty or not parsable.
  std::vector<float> ReadFloats(const char *key) const;

 private:
  // The session over the model file `model` or the `size` bytes at `data`, once their
  // declared dimensions are checked.
  std::unique_ptr<Ort::Session> Open(const std::string &model);
  std::unique_ptr<Ort::Session> Open(const void *data, size_t size);
  // Names, metadata and the debug listing, once the session is open.
  void Init(bool debug);
  // Throws Ort::Exception unless `n` is the session's number of inputs (with `all`
  // false: at most that number).
  void CheckNumInputs(size_t n, bool all = true) const;
  // Throws Ort::Exception when more than the session's outputs are asked for.
  void CheckNumOutputs(size_t n) const;
  // `value` as a non-negative int32; fatal otherwise.
  int32_t ParseInt(const std::string &value, const char *key) const;

  const char *step_;
  const std::string model_;  // the model file, for messages
  CudaProviderInfo cuda_;    // set while the session options are built
  Ort::Env env_;
  Ort::SessionOptions sess_opts_;
  Ort::AllocatorWithDefaultOptions allocator_;
  std::unique_ptr<Ort::Session> session_;
  std::vector<std::string> input_names_;
  std::vector<const char *> input_names_ptr_;
  std::vector<std::string> output_names_;
  std::vector<const char *> output_names_ptr_;
  Ort::ModelMetadata meta_data_{nullptr};
  RunStats stats_;
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_MODEL_SESSION_H_
