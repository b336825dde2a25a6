/*
 * Greedy decoding of one FireRedASR utterance. MaxFireRedAsrTokens turns the utterance length into
 * a token budget, and Decode sizes the self-attention caches from that budget. Decode then runs
 * the decoder once per token, moving the caches and offset out of each run and into the next,
 * until eos or the budget stops it.
 */
#include "csrc/offline-fire-red-asr-greedy-search-decoder.h"

#include <tuple>
#include <utility>

#include "csrc/finite-scores.h"
#include "csrc/onnx-utils.h"
#include "csrc/seq2seq-greedy.h"

namespace trelvo {

int32_t MaxFireRedAsrTokens(int32_t num_frames, int32_t tokens_per_second, int32_t max_len) {
  // Frames are 10 ms, so dividing by 100 gives seconds. For example, 250 frames at 8 tokens per
  // second with max_len 64 give 2.5 x 8 = 20 tokens, within 64 / 2; with max_len 30 the cap of 15
  // applies.
  return TokenBudget(num_frames / 100.0, tokens_per_second, FireRedAsrTokenLimit(max_len));
}

std::vector<OfflineFireRedAsrDecoderResult> OfflineFireRedAsrGreedySearchDecoder::Decode(
    Ort::Value cross_k_cache, Ort::Value cross_v_cache, int32_t num_frames,
    int32_t tokens_per_second) {
  const OfflineFireRedAsrModelMetaData &m = model_->GetModelMetadata();

  // Every run reads the current token from this variable.
  int64_t token = m.sos;
  Ort::Value token_tensor = TensorOver(&token, {1, 1});
  const int64_t offset_shape = 1;
  // The offset lives in the model's allocator. Its data pointer is kept because ForwardDecoder
  // hands the same tensor back, so the increment after each step reaches the next run.
  Ort::Value offset = Ort::Value::CreateTensor<int64_t>(model_->Allocator(), &offset_shape, 1);
  int64_t *offset_value = offset.GetTensorMutableData<int64_t>();
  *offset_value = 0;

  const int32_t max_tokens = MaxFireRedAsrTokens(num_frames, tokens_per_second, m.max_len);
  // With a budget of 0 the loop never runs and the result is empty.
  auto [self_k_cache, self_v_cache] =
      model_->GetInitialKvCache(FireRedAsrCacheLength(max_tokens, m.max_len));

  OfflineFireRedAsrDecoderResult result;
  FiniteScoresCheck finite;
  Ort::Value logits{nullptr};
  for (int32_t i = 0; i < max_tokens; ++i) {
    // The cross caches and offset are moved into each run and reassigned from its outputs, so each
    // run must return them for the next. View passes token_tensor without giving it up.
    std::tie(logits, self_k_cache, self_v_cache, cross_k_cache, cross_v_cache, offset) =
        model_->ForwardDecoder(View(&token_tensor), std::move(self_k_cache),
                               std::move(self_v_cache), std::move(cross_k_cache),
                               std::move(cross_v_cache), std::move(offset));
    const int32_t t = GreedyToken(logits, &finite, "Decode");
    // eos is never stored. Seeing it on the first step gives an empty token list.
    if (t == m.eos) break;
    result.tokens.push_back(t);
    // Writing token changes the next run's input through token_tensor, with no new tensor created.
    token = t;
    *offset_value += 1;
  }
  // Always exactly one result, matching batch size 1.
  return {std::move(result)};
}

}  // namespace trelvo
