// For the tests of the stateless transducer model and its searches: the generated test
// models (transducer-test-models.py) and small tensors. The joiner of those models scores
// token v of a frame as entry v of the encoder frame (frames have 8 entries, the first 7
// are read) plus the decoder's -1 for the token it last saw (tokens 2 ... 6).
#ifndef TRELVO_CSRC_OFFLINE_TRANSDUCER_TEST_UTIL_H_
#define TRELVO_CSRC_OFFLINE_TRANSDUCER_TEST_UTIL_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "csrc/offline-model-config.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace trelvo::testing {

inline const std::string kTransducerModels =
    std::string(TRELVO_TEST_MODELS_DIR) + "/transducer-test-models/";

constexpr int32_t kVocabSize = 7;
constexpr int32_t kEncoderDim = 8;

// The model configuration of the generated networks of those names.
inline OfflineModelConfig TransducerConfig(const std::string &encoder = "encoder",
                                           const std::string &decoder = "decoder",
                                           const std::string &joiner = "joiner") {
  OfflineModelConfig config;
  config.num_threads = 1;
  config.tokens = kTransducerModels + "tokens.txt";
  config.transducer.encoder_filename = kTransducerModels + encoder + ".onnx";
  config.transducer.decoder_filename = kTransducerModels + decoder + ".onnx";
  config.transducer.joiner_filename = kTransducerModels + joiner + ".onnx";
  return config;
}

template <typename T>
Ort::Value Tensor(const std::vector<int64_t> &shape, const std::vector<T> &values) {
  Ort::AllocatorWithDefaultOptions allocator;
  Ort::Value v = Ort::Value::CreateTensor<T>(allocator, shape.data(), shape.size());
  std::copy(values.begin(), values.end(), v.GetTensorMutableData<T>());
  return v;
}

template <typename T>
std::vector<T> Values(const Ort::Value &v) {
  const T *p = v.GetTensorData<T>();
  return std::vector<T>(p, p + v.GetTensorTypeAndShapeInfo().GetElementCount());
}

// Encoder output of a batch: utterance i has frames[i] (each of kVocabSize scores; the
// joiner reads them as they are), padded to the longest with frames of zeros.
struct EncoderOutput {
  Ort::Value frames{nullptr};   // float [N, T, kEncoderDim]
  Ort::Value lengths{nullptr};  // int64 [N]
};

inline EncoderOutput MakeEncoderOutput(
    const std::vector<std::vector<std::vector<float>>> &utterances) {
  int64_t longest = 0;
  for (const auto &u : utterances) longest = std::max<int64_t>(longest, u.size());
  const auto n = static_cast<int64_t>(utterances.size());
  std::vector<float> frames(n * longest * kEncoderDim, 0.0f);
  std::vector<int64_t> lengths;
  for (int64_t i = 0; i < n; ++i) {
    lengths.push_back(static_cast<int64_t>(utterances[i].size()));
    for (size_t t = 0; t < utterances[i].size(); ++t) {
      std::copy(utterances[i][t].begin(), utterances[i][t].end(),
                frames.begin() + (i * longest + t) * kEncoderDim);
    }
  }
  return {Tensor<float>({n, longest, kEncoderDim}, frames), Tensor<int64_t>({n}, lengths)};
}

}  // namespace trelvo::testing

#endif  // TRELVO_CSRC_OFFLINE_TRANSDUCER_TEST_UTIL_H_
