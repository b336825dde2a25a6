/*
 * Wraps one ONNX session as the neural LM. The constructor checks at load that the network has two
 * int64 inputs and a float first output. Rescore feeds token ids, then counts, and checks that one
 * float per row comes back.
 */
#include "csrc/offline-rnn-lm.h"

#include <string>
#include <utility>
#include <vector>

#include "csrc/log.h"

namespace trelvo {
namespace {

// Step name given to the session and to the fatal log line, so their messages carry it.
constexpr char kStep[] = "OfflineRnnLM";

bool IsInt64(Ort::Session &s, size_t i) {
  return s.GetInputTypeInfo(i).GetTensorTypeAndShapeInfo().GetElementType() ==
         ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
}

}  // namespace

OfflineRnnLM::OfflineRnnLM(const OfflineLMConfig &config)
    : OfflineLM(config),
      session_(config.model, config.lm_num_threads, config.lm_provider, false, kStep) {
  Ort::Session &s = session_.Session();
  // Exactly two inputs are required, and at least one output; only the first output's type is
  // checked here, and its size is checked on each Rescore.
  if (session_.InputNames().size() != 2 || session_.OutputNames().empty() || !IsInt64(s, 0) ||
      !IsInt64(s, 1) ||
      s.GetOutputTypeInfo(0).GetTensorTypeAndShapeInfo().GetElementType() !=
          ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    TRELVO_FATAL_IN(kStep,
                    "The LM '%s' must take int64 token ids [B, L] and int64 counts [B] and give "
                    "float scores [B]",
                    config.model.c_str());
  }
}

Ort::Value OfflineRnnLM::Rescore(Ort::Value x, Ort::Value x_lens) {
  // Read before x is moved into inputs, after which x no longer holds the tensor.
  const int64_t batch = x.GetTensorTypeAndShapeInfo().GetShape()[0];
  std::vector<Ort::Value> inputs;
  inputs.push_back(std::move(x));
  inputs.push_back(std::move(x_lens));
  std::vector<Ort::Value> out = session_.Run(inputs);
  const auto info = out[0].GetTensorTypeAndShapeInfo();
  if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT ||
      info.GetElementCount() != static_cast<size_t>(batch)) {
    throw Ort::Exception("The LM gives " + std::to_string(info.GetElementCount()) +
                             " values of element type " + std::to_string(info.GetElementType()) +
                             " for " + std::to_string(batch) + " rows; expected one float per row",
                         ORT_INVALID_GRAPH);
  }
  // The first output is moved out of the local vector; any further outputs are dropped.
  return std::move(out[0]);
}

}  // namespace trelvo
