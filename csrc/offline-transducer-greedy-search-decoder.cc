/*
 * Greedy transducer search over a packed batch. Utterances are sorted so that the ones still
 * active at frame t are the first batch_sizes[t] rows. Each frame runs the joiner on those rows
 * against the matching first rows of the latest decoder output. It then takes each row's arg-max
 * after log-softmax. The decoder runs again on the active utterances' token contexts only when
 * some row emitted. Results are kept in sorted order while decoding and moved back to batch order
 * at the end.
 */
#include "csrc/offline-transducer-greedy-search-decoder.h"

#include <algorithm>
#include <array>
#include <utility>

#include "csrc/finite-scores.h"
#include "csrc/log-softmax.h"
#include "csrc/packed-sequence.h"

namespace trelvo {
namespace {

// The first `rows` rows of the float matrix `v` over the same memory.
Ort::Value FirstRows(Ort::Value *v, int64_t rows) {
  // The view shares decoder_out's memory without copying. The active count never grows from frame
  // to frame, so `rows` never exceeds the rows decoder_out was built with.
  const int64_t cols = v->GetTensorTypeAndShapeInfo().GetShape()[1];
  const std::array<int64_t, 2> shape = {rows, cols};
  const auto memory_info = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  return Ort::Value::CreateTensor<float>(memory_info, v->GetTensorMutableData<float>(),
                                         static_cast<size_t>(rows * cols), shape.data(),
                                         shape.size());
}

// Pointers to the token lists of the first `count` results.
std::vector<const std::vector<int64_t> *> TokenLists(
    const std::vector<OfflineTransducerDecoderResult> &results, int32_t count) {
  std::vector<const std::vector<int64_t> *> lists;
  lists.reserve(count);
  for (int32_t i = 0; i < count; ++i) lists.push_back(&results[i].tokens);
  return lists;
}

}  // namespace

OfflineTransducerGreedySearchDecoder::OfflineTransducerGreedySearchDecoder(
    OfflineTransducerModel *model, int32_t unk_id, float blank_penalty)
    : model_(model), unk_id_(unk_id), blank_penalty_(blank_penalty) {}

std::vector<OfflineTransducerDecoderResult> OfflineTransducerGreedySearchDecoder::Decode(
    Ort::Value encoder_out, Ort::Value encoder_out_length, OfflineStream ** /*ss*/, int32_t /*n*/) {
  PackedSequence packed =
      PackPaddedSequence(model_->Allocator(), &encoder_out, &encoder_out_length);
  const auto batch_size = static_cast<int32_t>(packed.sorted_indexes.size());
  const int32_t vocab_size = model_->VocabSize();
  const int32_t context_size = model_->ContextSize();

  // In sorted order; each token list starts with the decoder's initial context.
  std::vector<OfflineTransducerDecoderResult> results(batch_size);
  std::vector<FiniteScoresCheck> finite(batch_size);
  for (auto &r : results) {
    // Each context starts as context_size - 1 placeholders of -1 followed by the blank 0. For
    // example, context_size 2 gives {-1, 0}.
    r.tokens.assign(context_size - 1, -1);
    r.tokens.push_back(0);
  }

  Ort::Value decoder_out{nullptr};
  // If every length is 0 there are no frames, so the decoder is never run and decoder_out stays
  // null.
  if (!packed.batch_sizes.empty()) {
    decoder_out = model_->RunDecoder(model_->BuildDecoderInput(TokenLists(results, batch_size)));
  }
  int32_t start = 0;
  for (size_t t = 0; t < packed.batch_sizes.size(); ++t) {
    const int32_t cur = packed.batch_sizes[t];
    Ort::Value logits = model_->RunJoiner(packed.Get(start, cur), FirstRows(&decoder_out, cur));
    start += cur;

    float *row = logits.GetTensorMutableData<float>();
    bool emitted = false;
    for (int32_t i = 0; i < cur; ++i, row += vocab_size) {
      finite[i].Check(row, vocab_size, __func__);
      // The penalty is applied before log-softmax, so it lowers the blank's probability. A zero or
      // negative penalty leaves the scores as they are.
      if (blank_penalty_ > 0) row[0] -= blank_penalty_;
      LogSoftmax(row, vocab_size, 1);
      // max_element returns the first maximum, so ties go to the lowest id.
      const auto y = static_cast<int32_t>(std::max_element(row, row + vocab_size) - row);
      // For a blank or <unk> nothing is appended, so this utterance's decoder context stays
      // unchanged.
      if (y == 0 || y == unk_id_) continue;
      results[i].tokens.push_back(y);
      results[i].timestamps.push_back(static_cast<int32_t>(t));
      results[i].ys_log_probs.push_back(row[y]);
      emitted = true;
    }
    if (emitted) {
      // Only the first cur contexts are rebuilt. Utterances that have already ended are left out,
      // which matches the shrinking row count of later frames.
      decoder_out = model_->RunDecoder(model_->BuildDecoderInput(TokenLists(results, cur)));
    }
  }

  std::vector<OfflineTransducerDecoderResult> ans(batch_size);
  for (int32_t i = 0; i < batch_size; ++i) {
    // Removes the initial context, so only the emitted tokens remain.
    results[i].tokens.erase(results[i].tokens.begin(), results[i].tokens.begin() + context_size);
    // sorted_indexes[i] is the utterance's position in the original batch.
    ans[packed.sorted_indexes[i]] = std::move(results[i]);
  }
  return ans;
}

}  // namespace trelvo
