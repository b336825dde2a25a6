/*
 * Greedy decoding for Cohere Transcribe with a batch size of 1. The first decoder run takes the
 * whole prompt, starting from the model's initial self-attention caches. The highest score of its
 * last row gives the first token. After that, each run takes one token and the caches the previous
 * run returned, until the end token or the limit from MaxCohereTranscribeTokens. The prompt, the
 * token and the offset are tensors over local memory, so changing token and offset between runs
 * changes what the next run reads. Before reading the scores, the code checks their shape, type
 * and count and throws Ort::Exception on a mismatch, and checks the values with FiniteScoresCheck.
 */
#include "csrc/offline-cohere-transcribe-greedy-search-decoder.h"

#include <algorithm>
#include <string>
#include <utility>

#include "csrc/arg-max.h"
#include "csrc/finite-scores.h"
#include "csrc/log.h"
#include "csrc/onnx-utils.h"

namespace trelvo {
namespace {

constexpr char kDecode[] = "Decode";

// A model whose outputs do not have the promised size must not be read past their ends.
[[noreturn]] void ThrowBadOutput(const std::string &what) {
  // Reported with ORT_INVALID_GRAPH, so callers see it as they would see an ONNX Runtime failure.
  throw Ort::Exception("The Cohere Transcribe decoder gives " + what, ORT_INVALID_GRAPH);
}

// The number of values of one row of the first run's scores [1, rows, V].
int32_t VocabSize(const Ort::Value &scores, int64_t rows) {
  const std::vector<int64_t> shape = scores.GetTensorTypeAndShapeInfo().GetShape();
  // The prompt run must give one row per prompt token. Its row width becomes the vocabulary size
  // used by every later run.
  if (shape.size() != 3 || shape[0] != 1 || shape[1] != rows || shape[2] <= 0) {
    ThrowBadOutput("scores of shape " + ShapeString(shape) + " for " + std::to_string(rows) +
                   " tokens");
  }
  return static_cast<int32_t>(shape[2]);
}

// Float scores of at least `count` values.
const float *Scores(const Ort::Value &scores, int64_t count) {
  const auto info = scores.GetTensorTypeAndShapeInfo();
  if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT ||
      static_cast<int64_t>(info.GetElementCount()) < count) {
    ThrowBadOutput(std::to_string(info.GetElementCount()) + " scores of element type " +
                   std::to_string(info.GetElementType()) + "; expected " + std::to_string(count) +
                   " float values");
  }
  return scores.GetTensorData<float>();
}

}  // namespace

int32_t MaxCohereTranscribeTokens(int32_t num_frames, int32_t prompt_length, int32_t max_seq_len) {
  // Computed in double, then truncated: 17 frames give 1.02, which becomes 1.
  const auto by_duration = static_cast<int32_t>(num_frames / 100.0 * 6.0);
  return std::min(max_seq_len - prompt_length, by_duration);
}

std::vector<OfflineCohereTranscribeDecoderResult>
OfflineCohereTranscribeGreedySearchDecoder::Decode(Ort::Value encoder_out0, Ort::Value encoder_out1,
                                                   const std::vector<int64_t> &prompt, int32_t eos,
                                                   int32_t num_frames) {
  const std::vector<int64_t> enc_shape = encoder_out0.GetTensorTypeAndShapeInfo().GetShape();
  if (enc_shape.size() < 2) ThrowBadOutput("an encoder output of fewer than 2 axes");
  // The batch axis is axis 1 of [layers, batch, n, hidden].
  const int64_t batch_size = enc_shape[1];
  if (batch_size != 1) {
    TRELVO_LOGE("This function supports only batch_size==1. Given: %d",
                static_cast<int32_t>(batch_size));
    return {};
  }

  // The prompt, the current token and the offset are tensors over these variables: the
  // runs read them in place, and the loop changes them between runs.
  const auto prompt_length = static_cast<int64_t>(prompt.size());
  // ONNX Runtime only reads its inputs.
  Ort::Value prompt_tensor = TensorOver(const_cast<int64_t *>(prompt.data()), {1, prompt_length});
  // 0 for the prompt run. It then becomes prompt_length, and grows by one with each token run, so
  // each run writes the next cache position.
  int64_t offset = 0;
  Ort::Value offset_tensor = TensorOver(&offset, {});

  // The initial caches are passed as views, so they stay owned by the model for the next
  // utterance. The caches returned by each run are then moved into the following run.
  auto [scores, k_cache, v_cache] = model_->ForwardDecoder(
      std::move(prompt_tensor), View(&model_->SelfKCache()), View(&model_->SelfVCache()),
      View(&encoder_out0), View(&encoder_out1), View(&offset_tensor));
  offset += prompt_length;

  const int32_t vocab_size = VocabSize(scores, prompt_length);
  // The first token depends only on the last prompt position. With 9 prompt tokens and V = 40, 360
  // values are required and the last row starts at 320.
  const float *last_row = Scores(scores, prompt_length * vocab_size) +
                          (prompt_length - 1) * static_cast<int64_t>(vocab_size);
  FiniteScoresCheck finite;
  finite.Check(last_row, vocab_size, kDecode);
  int64_t token = ArgMax(last_row, vocab_size);

  const int32_t max_tokens = MaxCohereTranscribeTokens(
      num_frames, static_cast<int32_t>(prompt_length), model_->MaxSeqLen());
  // This tensor reads `token` in place, so the argmax assigned at the end of each loop pass
  // becomes the next run's input.
  Ort::Value token_tensor = TensorOver(&token, {1, 1});

  OfflineCohereTranscribeDecoderResult result;
  // Each token is stored before the run that consumes it. An end token or a max_tokens of 0 at the
  // start gives an empty result, and the token chosen by the last run allowed under the limit is
  // discarded.
  for (int32_t i = 0; i < max_tokens && token != eos; ++i) {
    result.tokens.push_back(static_cast<int32_t>(token));
    std::tie(scores, k_cache, v_cache) =
        model_->ForwardDecoder(View(&token_tensor), std::move(k_cache), std::move(v_cache),
                               View(&encoder_out0), View(&encoder_out1), View(&offset_tensor));
    offset += 1;
    const float *row = Scores(scores, vocab_size);
    finite.Check(row, vocab_size, kDecode);
    token = ArgMax(row, vocab_size);
  }
  // A single result, for the single utterance in the batch.
  return {std::move(result)};
}

}  // namespace trelvo
