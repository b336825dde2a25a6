/*
 * Wraps one ONNX Runtime session per model. The constructors build the environment and session
 * options, check the model's declared dimensions and open the session; Init then reads the input
 * and output names and the custom metadata. Each run entry point checks the tensor counts against
 * those names, then times the ONNX Runtime call with a RunTimer. The timer adds to the session's
 * own RunStats and to process-wide atomic counters that TotalStats reads. The metadata readers
 * treat an empty lookup result as absent and stop the program through TRELVO_FATAL_IN under the
 * session's step.
 */
#include "csrc/model-session.h"

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>

#include "csrc/onnx-file-metadata.h"
#include "csrc/onnx-utils.h"
#include "csrc/session.h"
#include "csrc/text-utils.h"

namespace trelvo {
namespace {

using Clock = std::chrono::steady_clock;

// The runs of every session of the process and the nanoseconds inside them. Relaxed
// atomic additions: a reader only needs each counter to be exact between its calls.
std::atomic<int64_t> total_runs{0};
// Summed with relaxed ordering, so its value and total_runs are not read together as one snapshot.
std::atomic<int64_t> total_nanoseconds{0};
// Clock times (nanoseconds) of the start of the first run and the end of the last; a
// first start of 0 means no run since the reset.
std::atomic<int64_t> first_begin{0};
// Only ever raised, by the compare-exchange loop in ~RunTimer, so it holds the latest end of any
// run since the reset.
std::atomic<int64_t> last_end{0};

// Integer nanoseconds since the steady_clock epoch, the unit stored in first_begin and last_end.
int64_t Nanoseconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Counts the run that happens during its lifetime into `stats` and the process totals,
// also when the run throws.
class RunTimer {
 public:
  // The start time is taken here, so callers create the timer right before the ONNX Runtime call
  // and after the count checks; a rejected input count is never counted as a run.
  explicit RunTimer(RunStats *stats) : stats_(stats), begin_(Clock::now()) {}
  RunTimer(const RunTimer &) = delete;
  RunTimer &operator=(const RunTimer &) = delete;
  // All counting happens in the destructor, so a run that throws is still counted while the stack
  // unwinds.
  ~RunTimer() {
    const Clock::time_point end = Clock::now();
    // With begin at 1000 ns and end at 4500 ns, ns is 3500 and the session's seconds grow by
    // 3.5e-6.
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - begin_).count();
    ++stats_->runs;
    stats_->seconds += 1e-9 * static_cast<double>(ns);
    total_runs.fetch_add(1, std::memory_order_relaxed);
    total_nanoseconds.fetch_add(ns, std::memory_order_relaxed);
    int64_t unset = 0;
    // Replaces only a 0, so among the runs since the reset, only the first run to finish stores
    // its begin; every later timer sees a non-zero value and leaves it.
    first_begin.compare_exchange_strong(unset, Nanoseconds(begin_), std::memory_order_relaxed);
    const int64_t end_ns = Nanoseconds(end);
    // A maximum kept without a lock: on failure compare_exchange_weak reloads `seen`, which may
    // also fail spuriously. The loop ends once this end is stored or a later one is already there.
    int64_t seen = last_end.load(std::memory_order_relaxed);
    while (seen < end_ns &&
           !last_end.compare_exchange_weak(seen, end_ns, std::memory_order_relaxed)) {
    }
  }

 private:
  // Not owned: it points at the calling ModelSession's stats_, which outlives this local timer.
  RunStats *stats_;
  const Clock::time_point begin_;
};

}  // namespace

// Members are built in their header declaration order (step_, model_, cuda_, env_, sess_opts_,
// allocator_, session_), not in this list's order. So cuda_ exists before GetSessionOptionsImpl
// fills it, and Open sees a ready env_ and sess_opts_.
ModelSession::ModelSession(const std::string &model, int32_t num_threads,
                           const std::string &provider, bool debug, const char *step,
                           const char *log_id)
    : step_(step),
      model_(model),
      env_(ORT_LOGGING_LEVEL_ERROR, log_id),
      sess_opts_(GetSessionOptionsImpl(num_threads, provider, &cuda_)),
      session_(Open(model)) {
  Init(debug);
}

// model_ holds only `name`, for messages; Open below uses it, so it must be declared before
// session_.
ModelSession::ModelSession(const void *model_data, size_t size, const std::string &name,
                           int32_t num_threads, const std::string &provider, bool debug,
                           const char *step, const char *log_id)
    : step_(step),
      model_(name),
      env_(ORT_LOGGING_LEVEL_ERROR, log_id),
      sess_opts_(GetSessionOptionsImpl(num_threads, provider, &cuda_)),
      session_(Open(model_data, size)) {
  Init(debug);
}

// The dimension check runs first, so a model with an unusable dimension is fatal before ONNX
// Runtime parses it.
std::unique_ptr<Ort::Session> ModelSession::Open(const std::string &model) {
  CheckDeclaredDimensions(model, step_);
  return std::make_unique<Ort::Session>(env_, model.c_str(), sess_opts_);
}

std::unique_ptr<Ort::Session> ModelSession::Open(const void *data, size_t size) {
  CheckDeclaredDimensions(data, size, model_, step_);
  return std::make_unique<Ort::Session>(env_, data, size, sess_opts_);
}

void ModelSession::Init(bool debug) {
  if (!session_) {
    TRELVO_FATAL_IN(step_,
                    "Please pass model data or initialize the session outside of this function");
  }
  // Each name is kept as a string, with a parallel vector of char pointers into those strings that
  // the runs pass to ONNX Runtime. Changing the string vectors afterwards could leave the pointers
  // dangling.
  GetInputNames(session_.get(), &input_names_, &input_names_ptr_);
  GetOutputNames(session_.get(), &output_names_, &output_names_ptr_);
  // Kept for ReadString, ReadFloats and LogMetaData, which look keys up in it on each call.
  meta_data_ = session_->GetModelMetadata();
  if (debug) {
    std::ostringstream os;
    PrintModelMetadata(os, meta_data_);
    TRELVO_LOGE_IN(step_, "%s\n", os.str().c_str());
  }
}

void ModelSession::CheckNumInputs(size_t n, bool all) const {
  // Binding by position needs one name per input; a model with other inputs than its
  // wrapper passes is an error of the model file.
  const size_t have = input_names_ptr_.size();
  // For a model with 3 inputs, Run with 2 tensors throws (all), while RunFirstInputs with 2 passes
  // and binds only the first two names.
  if (all ? n != have : n > have) {
    throw Ort::Exception("The model has " + std::to_string(have) +
                             " inputs; this model type passes " + std::to_string(n),
                         ORT_INVALID_ARGUMENT);
  }
}

// Inputs are matched to names by position only, so the caller's tensor order must be the session's
// input order.
std::vector<Ort::Value> ModelSession::Run(const std::vector<Ort::Value> &inputs) {
  CheckNumInputs(inputs.size());
  const RunTimer timer(&stats_);
  return session_->Run(Ort::RunOptions{nullptr}, input_names_ptr_.data(), inputs.data(),
                       inputs.size(), output_names_ptr_.data(), output_names_ptr_.size());
}

// `output_names` is passed through as given, in the caller's order, and is not checked against the
// session's outputs here.
std::vector<Ort::Value> ModelSession::RunFirstInputs(
    const Ort::Value *inputs, size_t num_inputs, const std::vector<const char *> &output_names) {
  CheckNumInputs(num_inputs, false);
  const RunTimer timer(&stats_);
  return session_->Run(Ort::RunOptions{nullptr}, input_names_ptr_.data(), inputs, num_inputs,
                       output_names.data(), output_names.size());
}

RunStats ModelSession::TotalStats() {
  RunStats stats;
  // The counters are loaded one by one, so while other threads run sessions, runs and seconds may
  // come from slightly different moments.
  stats.runs = total_runs.load(std::memory_order_relaxed);
  stats.seconds = 1e-9 * static_cast<double>(total_nanoseconds.load(std::memory_order_relaxed));
  const int64_t begin = first_begin.load(std::memory_order_relaxed);
  // With first_begin at 2e9 ns and last_end at 5.5e9 ns, span_seconds is 3.5. With no run since
  // the reset (begin 0), it stays 0.
  if (begin != 0) {
    stats.span_seconds =
        1e-9 * static_cast<double>(last_end.load(std::memory_order_relaxed) - begin);
  }
  return stats;
}

// Four separate stores: a run ending in between can leave the totals partly reset.
void ModelSession::ResetTotalStats() {
  total_runs.store(0, std::memory_order_relaxed);
  total_nanoseconds.store(0, std::memory_order_relaxed);
  first_begin.store(0, std::memory_order_relaxed);
  last_end.store(0, std::memory_order_relaxed);
}

void ModelSession::CheckNumOutputs(size_t n) const {
  // Only asking for more outputs than the model has is rejected; with fewer, the later outputs are
  // not bound.
  if (n > output_names_ptr_.size()) {
    throw Ort::Exception("The model has " + std::to_string(output_names_ptr_.size()) +
                             " outputs; this model type takes " + std::to_string(n),
                         ORT_INVALID_ARGUMENT);
  }
}

std::vector<Ort::Value> ModelSession::RunWithBinding(
    const std::vector<Ort::Value> &inputs, const std::vector<const OrtMemoryInfo *> &outputs) {
  CheckNumInputs(inputs.size());
  CheckNumOutputs(outputs.size());
  // A fresh binding on every call, so nothing stays bound between runs.
  Ort::IoBinding binding(*session_);
  for (size_t i = 0; i < inputs.size(); ++i) binding.BindInput(input_names_ptr_[i], inputs[i]);
  for (size_t i = 0; i < outputs.size(); ++i) binding.BindOutput(output_names_ptr_[i], outputs[i]);
  {
    const RunTimer timer(&stats_);
    binding.SynchronizeInputs();
    session_->Run(Ort::RunOptions{nullptr}, binding);
    binding.SynchronizeOutputs();
  }
  return binding.GetOutputValues();
}

void ModelSession::RunInto(const std::vector<Ort::Value> &inputs,
                           std::vector<Ort::Value> *outputs) {
  CheckNumInputs(inputs.size());
  CheckNumOutputs(outputs->size());
  Ort::IoBinding binding(*session_);
  for (size_t i = 0; i < inputs.size(); ++i) binding.BindInput(input_names_ptr_[i], inputs[i]);
  for (size_t i = 0; i < outputs->size(); ++i) {
    binding.BindOutput(output_names_ptr_[i], (*outputs)[i]);
  }
  // The outputs land in the caller's tensors, so there is no synchronize or fetch step after the
  // run, and the timer covers only the run.
  const RunTimer timer(&stats_);
  session_->Run(Ort::RunOptions{nullptr}, binding);
}

void ModelSession::LogMetaData(const std::string &heading, const std::string &tail) const {
  std::ostringstream os;
  os << heading;
  PrintModelMetadata(os, meta_data_);
  os << tail;
  TRELVO_LOGE_IN(step_, "%s", os.str().c_str());
}

std::vector<int64_t> ModelSession::OutputShape(size_t i) const {
  return session_->GetOutputTypeInfo(i).GetTensorTypeAndShapeInfo().GetShape();
}

ONNXTensorElementDataType ModelSession::OutputElementType(size_t i) const {
  return session_->GetOutputTypeInfo(i).GetTensorTypeAndShapeInfo().GetElementType();
}

std::vector<int64_t> ModelSession::InputShape(size_t i) const {
  return session_->GetInputTypeInfo(i).GetTensorTypeAndShapeInfo().GetShape();
}

ONNXTensorElementDataType ModelSession::InputElementType(size_t i) const {
  return session_->GetInputTypeInfo(i).GetTensorTypeAndShapeInfo().GetElementType();
}

void ModelSession::CheckOutput(size_t i, ONNXTensorElementDataType type, size_t min_rank) const {
  const size_t n = output_names_ptr_.size();
  // An index past the outputs is fatal before GetOutputTypeInfo is asked for it.
  if (i >= n) {
    TRELVO_FATAL_IN(step_, "The model '%s' has %zu outputs; expected at least %zu", model_.c_str(),
                    n, i + 1);
  }
  const Ort::TypeInfo info = session_->GetOutputTypeInfo(i);
  if (info.GetONNXType() != ONNX_TYPE_TENSOR) {
    TRELVO_FATAL_IN(step_, "Output %zu ('%s') of '%s' is not a tensor", i, output_names_ptr_[i],
                    model_.c_str());
  }
  const auto tensor = info.GetTensorTypeAndShapeInfo();
  const ONNXTensorElementDataType declared = tensor.GetElementType();
  const size_t rank = tensor.GetDimensionsCount();
  // With min_rank 2, rank 3 passes and rank 1 fails; rank 0 (no declared shape) passes the rank
  // test, but the element type must still match.
  if (declared != type || (rank > 0 && rank < min_rank)) {
    const std::string expected =
        min_rank == 0 ? "" : " with at least " + std::to_string(min_rank) + " dimensions";
    TRELVO_FATAL_IN(step_,
                    "Output %zu ('%s') of '%s' has element type %s and %zu dimensions; "
                    "expected %s%s",
                    i, output_names_ptr_[i], model_.c_str(), ElementTypeName(declared), rank,
                    ElementTypeName(type), expected.c_str());
  }
}

// ReadString is fatal on an absent or empty key; ParseInt then rejects negatives.
int32_t ModelSession::ReadInt(const char *key) const { return ParseInt(ReadString(key), key); }

int32_t ModelSession::ReadInt(const char *key, int32_t default_value) const {
  // Absent and empty are the same here: the lookup gives "" for both, so either one yields
  // default_value.
  const std::string value = ReadString(key, "");
  return value.empty() ? default_value : ParseInt(value, key);
}

std::string ModelSession::ReadString(const char *key) const {
  std::string value = LookupCustomModelMetaData(meta_data_, key, allocator_);
  if (value.empty()) TRELVO_FATAL_IN(step_, "'%s' does not exist in the metadata", key);
  return value;
}

std::string ModelSession::ReadString(const char *key, const std::string &default_value) const {
  const std::string value = LookupCustomModelMetaData(meta_data_, key, allocator_);
  return value.empty() ? default_value : value;
}

std::vector<float> ModelSession::ReadFloats(const char *key) const {
  const std::string value = ReadString(key, "");
  // Checked here, rather than through ReadString(key), so that this message names the key without
  // quotes.
  if (value.empty()) TRELVO_FATAL_IN(step_, "%s does not exist in the metadata", key);
  std::vector<float> floats;
  // The value is shown through PrintableExcerpt, never raw, when it does not split into floats.
  if (!SplitStringToFloats(value, &floats)) {
    TRELVO_FATAL_IN(step_, "Invalid value '%s' for '%s'", PrintableExcerpt(value).c_str(), key);
  }
  return floats;
}

int32_t ModelSession::ParseInt(const std::string &value, const char *key) const {
  // Text that is not a number becomes -1 and is reported as "-1", not as the text itself. For
  // example "abc" gives "Invalid value -1 for 'key'", while "0" is accepted.
  const int32_t n = StringToIntOr(value, -1);
  if (n < 0) TRELVO_FATAL_IN(step_, "Invalid value %d for '%s'", n, key);
  return n;
}

}  // namespace trelvo
