/*
 * Runs modified beam search over a batch of encoder outputs. Decode packs the frames so that each
 * time step holds only the utterances still running, longest first. On each frame it puts every
 * path of every active utterance into one list and runs the decoder and the joiner once over that
 * list. It turns each joiner row into cumulative log-probabilities, and Expand picks each
 * utterance's next paths from its own block of rows. After the last frame, partly matched hotwords
 * are settled, the language model may rescore, and each winner is mapped back to the caller's
 * order.
 */
#include "csrc/offline-transducer-modified-beam-search-decoder.h"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <utility>

#include "csrc/context-graph.h"
#include "csrc/finite-scores.h"
#include "csrc/log-softmax.h"
#include "csrc/offline-stream.h"
#include "csrc/onnx-utils.h"
#include "csrc/packed-sequence.h"
#include "csrc/topk-index.h"

namespace trelvo {

OfflineTransducerModifiedBeamSearchDecoder::OfflineTransducerModifiedBeamSearchDecoder(
    OfflineTransducerModel *model, OfflineLM *lm, int32_t max_active_paths, float lm_scale,
    int32_t unk_id, float blank_penalty)
    : model_(model),
      lm_(lm),
      max_active_paths_(max_active_paths),
      lm_scale_(lm_scale),
      unk_id_(unk_id),
      blank_penalty_(blank_penalty) {}

std::vector<OfflineTransducerDecoderResult> OfflineTransducerModifiedBeamSearchDecoder::Decode(
    Ort::Value encoder_out, Ort::Value encoder_out_length, OfflineStream **ss, int32_t /*n*/) {
  PackedSequence packed =
      PackPaddedSequence(model_->Allocator(), &encoder_out, &encoder_out_length);
  // packed.sorted_indexes[i] is the caller's position of the utterance at sorted position i; every
  // per-utterance vector here is indexed by sorted position.
  const auto batch_size = static_cast<int32_t>(packed.sorted_indexes.size());
  const int32_t vocab_size = model_->VocabSize();
  const int32_t context_size = model_->ContextSize();

  // Per utterance in sorted order: its hotword graph, its set of paths and the check of
  // the scores it decodes.
  std::vector<const ContextGraph *> graphs(batch_size, nullptr);
  std::vector<FiniteScoresCheck> finite(batch_size);
  std::vector<Hypotheses> active;
  active.reserve(batch_size);
  for (int32_t i = 0; i < batch_size; ++i) {
    if (ss) graphs[i] = ss[packed.sorted_indexes[i]]->GetContextGraph().get();
    // Every path starts with context_size-1 entries of -1 and a blank, so BuildDecoderInput always
    // finds K entries; with K=2 the start is {-1, 0}, and these K entries are dropped from the
    // result.
    std::vector<int64_t> ys(context_size - 1, -1);
    ys.push_back(0);
    active.emplace_back(std::vector<Hypothesis>{
        Hypothesis(std::move(ys), 0, graphs[i] ? graphs[i]->root() : nullptr)});
  }

  // Utterances that ended, kept in sorted order behind the active ones.
  std::vector<Hypotheses> finished;
  int32_t start = 0;
  for (size_t t = 0; t < packed.batch_sizes.size(); ++t) {
    const int32_t cur = packed.batch_sizes[t];
    // The shortest utterances sit at the end of the sorted order, so the ones whose frames ran out
    // form the tail. Inserting them before the utterances that finished earlier keeps finished in
    // sorted order, which the append after the loop relies on.
    if (cur < static_cast<int32_t>(active.size())) {
      finished.insert(finished.begin(), std::make_move_iterator(active.begin() + cur),
                      std::make_move_iterator(active.end()));
      active.resize(cur);
    }

    std::vector<Hypothesis> prev;
    // Rows splits[b] .. splits[b+1]-1 of prev, and of the joiner output, belong to utterance b.
    std::vector<int32_t> splits = {0};
    for (Hypotheses &set : active) {
      for (auto &entry : set) prev.push_back(std::move(entry.second));
      splits.push_back(static_cast<int32_t>(prev.size()));
    }
    active.clear();
    // Rows start .. start+cur-1 of the packed frames are frame t of the cur running utterances, so
    // start must advance on every frame, including the frames skipped below.
    Ort::Value encoder_rows = packed.Get(start, cur);
    start += cur;
    if (prev.empty()) {  // no paths left (max_active_paths < 1)
      active.resize(cur);
      continue;
    }

    std::vector<const std::vector<int64_t> *> contexts;
    contexts.reserve(prev.size());
    for (const Hypothesis &h : prev) contexts.push_back(&h.ys);
    Ort::Value decoder_out = model_->RunDecoder(model_->BuildDecoderInput(contexts));
    // RepeatRows gives each path its utterance's frame, so the encoder rows line up with the
    // decoder rows.
    Ort::Value logits = model_->RunJoiner(RepeatRows(model_->Allocator(), &encoder_rows, splits),
                                          View(&decoder_out));

    float *p = logits.GetTensorMutableData<float>();
    for (int32_t b = 0; b < cur; ++b) {
      finite[b].Check(p + static_cast<int64_t>(splits[b]) * vocab_size,
                      static_cast<int64_t>(splits[b + 1] - splits[b]) * vocab_size, __func__);
    }
    for (size_t h = 0; h < prev.size(); ++h) {
      float *row = p + h * vocab_size;
      if (blank_penalty_ > 0) row[0] -= blank_penalty_;
      LogSoftmax(row, vocab_size, 1);
      // Once the path's score is added, each entry is the total log-probability of that
      // continuation, so top-k over an utterance's rows ranks whole paths.
      const auto prev_score = static_cast<float>(prev[h].log_prob);
      std::for_each(row, row + vocab_size, [prev_score](float &x) { x += prev_score; });
    }
    for (int32_t b = 0; b < cur; ++b) {
      active.push_back(Expand(prev, splits[b], splits[b + 1], p + splits[b] * vocab_size,
                              static_cast<int32_t>(t), graphs[b]));
    }
  }
  active.insert(active.end(), std::make_move_iterator(finished.begin()),
                std::make_move_iterator(finished.end()));

  // A phrase matched only partly earns nothing.
  for (int32_t i = 0; i < batch_size; ++i) {
    if (!graphs[i]) continue;
    for (auto &entry : active[i]) {
      Hypothesis &h = entry.second;
      const auto [bonus, root] = graphs[i]->Finalize(h.context_state);
      h.log_prob += bonus;
      h.context_state = root;
    }
  }
  if (lm_) lm_->ComputeLMScore(lm_scale_, context_size, &active);

  std::vector<OfflineTransducerDecoderResult> ans(batch_size);
  for (int32_t i = 0; i < batch_size; ++i) {
    // Passing true asks for the best score per entry of the token context; null means the set is
    // empty, and the result stays empty.
    const Hypothesis *best = active[i].GetMostProbable(true);
    if (!best) continue;
    OfflineTransducerDecoderResult &r = ans[packed.sorted_indexes[i]];
    r.tokens.assign(best->ys.begin() + context_size, best->ys.end());
    r.timestamps = best->timestamps;
    r.ys_log_probs = best->ys_probs;
  }
  return ans;
}

Hypotheses OfflineTransducerModifiedBeamSearchDecoder::Expand(const std::vector<Hypothesis> &prev,
                                                              int32_t r0, int32_t r1,
                                                              const float *scores, int32_t frame,
                                                              const ContextGraph *graph) const {
  const int32_t vocab_size = model_->VocabSize();
  Hypotheses ans;
  // The indices run over the utterance's rows laid end to end: with vocab_size 7, j = 9 is path
  // r0+1 followed by token 2.
  for (const int32_t j : TopkIndex(scores, (r1 - r0) * vocab_size, max_active_paths_)) {
    const Hypothesis &from = prev[r0 + j / vocab_size];
    const int32_t y = j % vocab_size;
    const float score = scores[j];
    Hypothesis h = from;
    float bonus = 0;
    // Blank and unk_id leave the tokens, timestamps and hotword state unchanged, so paths that end
    // with the same tokens can be merged by Add.
    if (y != 0 && y != unk_id_) {
      h.PushToken(y);
      h.timestamps.push_back(frame);
      // Subtracting the parent's score leaves the token's own log-probability from the
      // log-softmax.
      h.ys_probs.push_back(static_cast<float>(score - from.log_prob));
      if (graph) {
        const auto step = graph->Advance(h.context_state, y);
        bonus = std::get<0>(step);
        h.context_state = std::get<1>(step);
      }
    }
    // The hotword bonus counts toward the path's score but is not part of ys_probs.
    h.log_prob = bonus + score;
    ans.Add(std::move(h));
  }
  return ans;
}

}  // namespace trelvo
