/*
 * Holds what the CTC model families share. The constructor opens a ModelSession and checks that
 * output 0 is declared a 3-D float tensor; the Run overloads pack one or two inputs for
 * RunAndCheck, which checks the same of the output a run actually produced; the metadata readers
 * forward to the session. CheckModelType, ReadSubsamplingFactor and OutputDim end the program
 * through TRELVO_FATAL_IN tagged with kInitStep, so they belong in a family's set-up. vocab_size_
 * stays 0 until a family sets it.
 */
#include "csrc/offline-ctc-model-family.h"

#include <algorithm>
#include <string>
#include <utility>

#include "csrc/log.h"
#include "csrc/text-utils.h"

namespace trelvo {

OfflineCtcModelFamily::OfflineCtcModelFamily(const OfflineModelConfig &config,
                                             const std::string &model, int32_t subsampling_factor)
    : config_(config),
      session_(model, config.num_threads, config.provider, config.debug),
      subsampling_factor_(subsampling_factor) {
  session_.CheckOutput(0, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, 3);
}

// Not called from the constructor, so output 1 is checked only where a family calls this.
void OfflineCtcModelFamily::CheckLengthsOutput() const {
  session_.CheckOutput(1, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, 1);
}

std::vector<Ort::Value> OfflineCtcModelFamily::Forward(Ort::Value features,
                                                       Ort::Value features_length) {
  return Run(std::move(features), std::move(features_length));
}

std::vector<Ort::Value> OfflineCtcModelFamily::Run(Ort::Value x) {
  std::vector<Ort::Value> inputs;
  inputs.push_back(std::move(x));
  return RunAndCheck(inputs);
}

std::vector<Ort::Value> OfflineCtcModelFamily::Run(Ort::Value x, Ort::Value y) {
  std::vector<Ort::Value> inputs;
  inputs.push_back(std::move(x));
  inputs.push_back(std::move(y));
  return RunAndCheck(inputs);
}

std::vector<Ort::Value> OfflineCtcModelFamily::RunAndCheck(const std::vector<Ort::Value> &inputs) {
  std::vector<Ort::Value> outputs = session_.Run(inputs);
  // Every family reads the shape of output 0 and hands it on as [N, T', V].
  if (outputs.empty()) throw Ort::Exception("The model has no outputs", ORT_INVALID_GRAPH);
  // The declared type checked at construction can leave dimensions open; this checks the tensor
  // the run produced, before its shape is read as [N, T', V].
  const auto info = outputs[0].GetTensorTypeAndShapeInfo();
  const int type = info.GetElementType();
  const size_t num_dims = info.GetDimensionsCount();
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || num_dims != 3) {
    throw Ort::Exception("Output 0 of the model has element type " + std::to_string(type) +
                             " and " + std::to_string(num_dims) +
                             " dimensions; a CTC model gives float log-probabilities [N, T, V]",
                         ORT_INVALID_GRAPH);
  }
  return outputs;
}

int32_t OfflineCtcModelFamily::ReadInt(const char *key) const { return session_.ReadInt(key); }

int32_t OfflineCtcModelFamily::ReadInt(const char *key, int32_t default_value) const {
  return session_.ReadInt(key, default_value);
}

std::string OfflineCtcModelFamily::ReadString(const char *key) const {
  return session_.ReadString(key);
}

// An absent key yields an empty string instead of a fatal error.
std::string OfflineCtcModelFamily::ReadOptionalString(const char *key) const {
  return session_.ReadString(key, "");
}

std::vector<float> OfflineCtcModelFamily::ReadFloats(const char *key) const {
  return session_.ReadFloats(key);
}

MeanInvStddev OfflineCtcModelFamily::ReadMeanInvStddev(const char *mean_key,
                                                       const char *inv_stddev_key,
                                                       const char *size_error) const {
  return trelvo::ReadMeanInvStddev(session_, mean_key, inv_stddev_key, size_error);
}

void OfflineCtcModelFamily::CheckModelType(const char *expected) const {
  const std::string model_type = ReadString("model_type");
  if (model_type != expected) {
    // The value comes from the model file, so only a printable excerpt of it is logged.
    TRELVO_FATAL_IN(kInitStep, "Expect model type %s. Given: '%s'", expected,
                    PrintableExcerpt(model_type).c_str());
  }
}

void OfflineCtcModelFamily::ReadSubsamplingFactor(int32_t default_value) {
  constexpr const char *kKey = "subsampling_factor";
  // A negative default makes the key required: ReadSubsamplingFactor() fails on a model without
  // it, while ReadSubsamplingFactor(4) gives 4 there.
  subsampling_factor_ = default_value < 0 ? ReadInt(kKey) : ReadInt(kKey, default_value);
  if (subsampling_factor_ == 0) TRELVO_FATAL_IN(kInitStep, "Invalid value %d for '%s'", 0, kKey);
}

int32_t OfflineCtcModelFamily::OutputDim(int32_t axis) const {
  const std::vector<int64_t> shape = session_.OutputShape(0);
  const auto n = static_cast<int32_t>(shape.size());
  // Negative axes count from the end: with 3 dimensions, -1 gives 2. The message asks for max(axis
  // + 1, -axis) dimensions, e.g. 4 for axis 3 and 1 for axis -1.
  const int32_t i = axis < 0 ? n + axis : axis;
  if (i < 0 || i >= n) {
    TRELVO_FATAL_IN(kInitStep, "Output 0 of the model has %d dimensions; expected at least %d", n,
                    std::max(axis + 1, -axis));
  }
  return static_cast<int32_t>(shape[i]);
}

Ort::Value OfflineCtcModelFamily::FilledLengths(int64_t n, int64_t value) {
  Ort::Value ans = Ort::Value::CreateTensor<int64_t>(Allocator(), &n, 1);
  int64_t *p = ans.GetTensorMutableData<int64_t>();
  std::fill(p, p + n, value);
  return ans;
}

// No dimension check: for a tensor that passed RunAndCheck the shape has 3 dimensions, so index 1
// is T'.
int64_t NumOutputFrames(const Ort::Value &log_probs) {
  return log_probs.GetTensorTypeAndShapeInfo().GetShape()[1];
}

}  // namespace trelvo
