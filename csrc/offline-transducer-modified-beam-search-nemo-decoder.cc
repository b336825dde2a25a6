#include "csrc/offline-transducer-modified-beam-search-nemo-decoder.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <iterator>
#include <memory>
#include <utility>

#include "csrc/context-graph.h"
#include "csrc/finite-scores.h"
#include "csrc/log-softmax.h"
#include "csrc/log.h"
#include "csrc/nemo-search-inputs.h"
#include "csrc/offline-stream.h"
#include "csrc/topk-index.h"

namespace trelvo {
namespace {

// The step the search's log lines name.
constexpr char kDecodeStep[] = "Decode";
// Tokens a path emits on one frame before it is moved on without a blank.
constexpr int32_t kMaxSymbolsPerFrame = 10;

// The stream's "length_reward"; 0 without a stream and, after a log line, for a value that
// is not finite.
float LengthReward(const OfflineStream *s) {
  if (s == nullptr) return 0;
  const float reward = s->GetOptionFloat("length_reward", 0);
  if (std::isfinite(reward)) return reward;
  TRELVO_LOGE_IN(kDecodeStep, "length_reward must be a finite number. Given: %f. Using 0", reward);
  return 0;
}

// One token candidate of an expansion: the duration index and the token.
struct Candidate {
  int32_t duration;
  int32_t token;
};

// Storage of candidate lists that grow and empty frame after frame: a list that is full
// grows into storage another list gave back, so that the search keeps reusing the memory
// of its busiest frames instead of taking fresh memory for every frame.
class CandidateLists {
 public:
  // Appends `c` to `list`.
  void Append(std::vector<NeMoCandidate> *list, NeMoCandidate c) {
    if (list->size() == list->capacity()) Grow(list);
    list->push_back(std::move(c));
  }

  // Takes the storage of the empty `list`.
  void Recycle(std::vector<NeMoCandidate> *list) {
    if (list->capacity() > 0) spare_.push_back(std::move(*list));
    *list = {};
  }

 private:
  static constexpr size_t kMinCapacity = 64;

  // Moves `list` into storage of twice its capacity, a spare one when there is one.
  void Grow(std::vector<NeMoCandidate> *list) {
    const size_t wanted = std::max(kMinCapacity, 2 * list->capacity());
    std::vector<NeMoCandidate> bigger;
    const auto fits = std::find_if(spare_.begin(), spare_.end(),
                                   [wanted](const auto &s) { return s.capacity() >= wanted; });
    if (fits != spare_.end()) {
      bigger = std::move(*fits);
      spare_.erase(fits);
    } else {
      bigger.reserve(wanted);
    }
    std::move(list->begin(), list->end(), std::back_inserter(bigger));
    list->clear();
    Recycle(list);
    *list = std::move(bigger);
  }

  std::vector<std::vector<NeMoCandidate>> spare_;  // empty, with their storage
};

}  // namespace

struct OfflineTransducerModifiedBeamSearchNeMoDecoder::Utterance {
  const float *frames;  // num_frames x dim encoder values
  int32_t num_frames;
  int64_t dim;
  const ContextGraph *graph;  // null without hotwords
  float length_reward;
};

// The search over one utterance: a bucket of paths per encoder frame and the finished
// paths. It advances one network step at a time, so that the steps of all utterances of a
// call share their network runs.
class OfflineTransducerModifiedBeamSearchNeMoDecoder::Search {
 public:
  // `networks` and `tree` outlive the search.
  Search(const OfflineTransducerModifiedBeamSearchNeMoDecoder &d, const Utterance &u,
         NeMoPathNetworks *networks, NeMoTokenTree *tree)
      : d_(d),
        u_(u),
        networks_(networks),
        tree_(tree),
        vocab_size_(d.model_->VocabSize()),
        blank_(vocab_size_ - 1),
        width_(d.model_->JoinerWidth()),
        num_durations_(d.is_tdt_ ? width_ - vocab_size_ : 0),
        max_skip_(std::max(1, num_durations_ - 1)),
        buckets_(u.num_frames) {
    auto start = std::make_shared<NeMoHypothesis>();
    start->tokens = tree->Root();
    start->decoder_states = std::make_shared<const NeMoDecoderStates>(networks->InitStates());
    start->context_state = u_.graph ? u_.graph->root() : nullptr;
    parents_.push_back(start);
    Place(Moved(*start, 0, 0));
  }

  // Takes up the buckets in frame order (a bucket again until it stays empty, as tokens
  // keep a path on its frame) until the paths of one frame wait for the networks: true.
  // False once every frame is done.
  bool Next() {
    while (frame_ < u_.num_frames) {
      if (buckets_[frame_].empty()) {
        previous_processed_ = false;
        lists_.Recycle(&buckets_[frame_]);
        ++frame_;
        ReleaseParents();
        continue;
      }
      hyps_.clear();
      for (NeMoHypothesis &h : Prune(&buckets_[frame_], d_.max_active_paths_, tree_)) {
        hyps_.push_back(std::make_shared<NeMoHypothesis>(std::move(h)));
        parents_.push_back(hyps_.back());
      }
      if (previous_processed_ && EarlyCutEnabled() && CannotEnterBeam()) continue;
      previous_processed_ = true;
      waiting_.clear();
      for (const std::shared_ptr<NeMoHypothesis> &h : hyps_) {
        if (h->symbols_on_frame >= kMaxSymbolsPerFrame) continue;
        if (!h->decoder_step) h->decoder_step = NeMoPathNetworks::StepFor(*h->tokens);
        waiting_.push_back(h.get());
      }
      if (!waiting_.empty()) return true;
      Expand(nullptr);  // every path at the token cap: no network needed
    }
    return false;
  }

  // The paths that wait for the networks, all on Frame().
  const std::vector<NeMoHypothesis *> &Waiting() const { return waiting_; }
  const float *Frame() const { return u_.frames + frame_ * u_.dim; }

  // Expands the paths taken up by Next, in order, with the joiner's rows for the waiting
  // ones (one row of width_ scores each, changed in place).
  void Expand(float *rows) {
    if (!waiting_.empty()) {
      // Scores that are not finite decode to no transcript: one warning per utterance.
      finite_.Check(rows, static_cast<int64_t>(waiting_.size()) * width_, kDecodeStep);
    }
    int64_t row = 0;
    for (const std::shared_ptr<NeMoHypothesis> &h : hyps_) {
      if (h->symbols_on_frame >= kMaxSymbolsPerFrame) {
        Place(Moved(*h, h->score, h->frame + 1));
        continue;
      }
      ExpandPath(*h, rows + row++ * width_);
    }
  }

  OfflineTransducerDecoderResult Best() {
    std::vector<NeMoHypothesis> hyps = Prune(&finished_, d_.max_active_paths_, tree_);
    if (u_.graph != nullptr) {
      // A hotword matched only partly earns nothing.
      for (NeMoHypothesis &h : hyps) {
        const auto [bonus, root] = u_.graph->Finalize(h.context_state);
        h.score += bonus;
        h.context_state = root;
      }
    }
    OfflineTransducerDecoderResult r;
    const auto best = std::max_element(
        hyps.begin(), hyps.end(),
        [](const NeMoHypothesis &a, const NeMoHypothesis &b) { return a.score < b.score; });
    if (best == hyps.end()) return r;
    for (const NeMoEmission &e : best->Emissions()) {
      r.tokens.push_back(e.token);
      r.timestamps.push_back(e.timestamp);
      if (d_.is_tdt_) r.durations.push_back(static_cast<float>(e.duration));
      r.ys_log_probs.push_back(e.log_prob);
    }
    return r;
  }

 private:
  // Drops the paths whose candidates are all gone: those taken up more than max_skip_
  // frames before the current one, as a path moves at most that far. (The finished
  // paths follow paths of the last max_skip_ frames, which are never released.)
  void ReleaseParents() {
    while (!parents_.empty() && parents_.front()->frame + max_skip_ < frame_) {
      parents_.pop_front();
    }
  }

  // `h` with its tokens, at `frame` with `score`.
  static NeMoCandidate Moved(const NeMoHypothesis &h, float score, int32_t frame) {
    NeMoCandidate c;
    c.parent = &h;
    c.context_state = h.context_state;
    c.score = score;
    c.frame = frame;
    return c;
  }

  void Place(NeMoCandidate c) {
    std::vector<NeMoCandidate> *list = c.frame < u_.num_frames ? &buckets_[c.frame] : &finished_;
    lists_.Append(list, std::move(c));
  }

  // Scores never grow without a length reward or hotword bonuses, so paths that already
  // trail max_active_paths paths of later frames cannot win.
  bool EarlyCutEnabled() const {
    return !d_.is_tdt_ && u_.length_reward <= 0 && u_.graph == nullptr;
  }

  bool CannotEnterBeam() const {
    const int32_t k = d_.max_active_paths_;
    if (hyps_.empty()) return true;
    const float best = hyps_.front()->score;
    int32_t count = 0;
    const auto better = [best](const NeMoCandidate &c) { return c.score > best; };
    for (int32_t j = frame_ + 1; j < u_.num_frames && count < k; ++j) {
      count += static_cast<int32_t>(std::count_if(buckets_[j].begin(), buckets_[j].end(), better));
    }
    count += static_cast<int32_t>(std::count_if(finished_.begin(), finished_.end(), better));
    return count >= k;
  }

  // Places the paths that follow `h` from its joiner scores `logp`.
  void ExpandPath(const NeMoHypothesis &h, float *logp) {
    if (d_.blank_penalty_ > 0) logp[blank_] -= d_.blank_penalty_;
    LogSoftmax(logp, vocab_size_, 1);

    const float *dlogp = nullptr;
    std::vector<int32_t> dur_top;
    if (num_durations_ > 0) {
      float *durations = logp + vocab_size_;
      LogSoftmax(durations, num_durations_, 1);
      dur_top =
          TopkIndex(durations, num_durations_, std::min(num_durations_, d_.max_active_paths_));
      dlogp = durations;
    }
    PlaceBlankMoves(h, logp[blank_], dlogp, dur_top);
    PlaceTokens(h, logp, dlogp, dur_top);
  }

  // A blank moves the path by each predicted duration above 0, or by one frame.
  void PlaceBlankMoves(const NeMoHypothesis &h, float blank_logp, const float *dlogp,
                       const std::vector<int32_t> &dur_top) {
    std::vector<int32_t> skips;
    std::copy_if(dur_top.begin(), dur_top.end(), std::back_inserter(skips),
                 [](int32_t d) { return d > 0; });
    if (skips.empty()) skips.push_back(1);
    for (int32_t d : skips) {
      float score = h.score + blank_logp;
      if (!dur_top.empty()) score += dlogp[d];
      Place(Moved(h, score, h.frame + d));
    }
  }

  // The scores candidates are ranked by: `logp`, with hotword continuations of the path
  // raised by hotwords_score.
  const float *RankingScores(const NeMoHypothesis &h, const float *logp) {
    if (u_.graph == nullptr || h.context_state == nullptr) return logp;
    boosted_.assign(logp, logp + vocab_size_);
    for (const auto &[token, child] : h.context_state->next) {
      if (token >= 0 && token < vocab_size_) boosted_[token] += d_.hotwords_score_;
    }
    return boosted_.data();
  }

  void PlaceTokens(const NeMoHypothesis &h, const float *logp, const float *dlogp,
                   const std::vector<int32_t> &dur_top) {
    const int32_t k = d_.max_active_paths_;
    const float *ranking = RankingScores(h, logp);
    std::vector<Candidate> candidates;
    std::vector<float> values;
    for (int32_t y : TopkIndex(ranking, blank_, k)) {
      if (y == d_.unk_id_) continue;
      if (dur_top.empty()) {
        candidates.push_back({0, y});
        values.push_back(ranking[y]);
      }
      for (int32_t r : dur_top) {
        candidates.push_back({r, y});
        values.push_back(ranking[y] + dlogp[r]);
      }
    }
    for (int32_t i : TopkIndex(values.data(), static_cast<int32_t>(values.size()), k)) {
      const auto [r, y] = candidates[i];
      NeMoCandidate next;
      next.parent = &h;
      next.token = y;
      next.log_prob = logp[y];
      next.score = (logp[y] + h.score) + u_.length_reward;
      if (!dur_top.empty()) next.score += dlogp[r];
      next.context_state = h.context_state;
      if (u_.graph != nullptr) {
        const auto [bonus, state, matched] = u_.graph->Advance(h.context_state, y);
        next.score += bonus;
        next.context_state = state;
      }
      next.frame = h.frame + r;
      Place(std::move(next));
    }
  }

  const OfflineTransducerModifiedBeamSearchNeMoDecoder &d_;
  const Utterance u_;
  NeMoPathNetworks *networks_;
  NeMoTokenTree *tree_;
  const int32_t vocab_size_;
  const int32_t blank_;
  const int32_t width_;  // joiner scores per path
  const int32_t num_durations_;
  const int32_t max_skip_;                           // frames a path moves at most in one expansion
  std::vector<std::vector<NeMoCandidate>> buckets_;  // one per encoder frame
  std::vector<NeMoCandidate> finished_;              // paths past the last frame
  CandidateLists lists_;                             // storage of the buckets
  int32_t frame_ = 0;                                // the bucket taken up
  bool previous_processed_ = false;  // the last bucket taken up was expanded, not cut
  std::vector<std::shared_ptr<NeMoHypothesis>> hyps_;  // the paths taken up by Next
  // Every path taken up whose candidates may still wait, in the order taken up (by
  // frame); the candidates point at them.
  std::deque<std::shared_ptr<const NeMoHypothesis>> parents_;
  std::vector<NeMoHypothesis *> waiting_;  // those of hyps_ that wait for the networks
  std::vector<float> boosted_;             // ranking scores with hotword boosts
  FiniteScoresCheck finite_;
};

OfflineTransducerModifiedBeamSearchNeMoDecoder::OfflineTransducerModifiedBeamSearchNeMoDecoder(
    const OfflineTransducerNeMoModel *model, int32_t max_active_paths, int32_t unk_id,
    float blank_penalty, bool is_tdt, float hotwords_score)
    : model_(model),
      max_active_paths_(max_active_paths),
      unk_id_(unk_id),
      blank_penalty_(blank_penalty),
      is_tdt_(is_tdt),
      hotwords_score_(hotwords_score) {
  // A blank that the durations would keep on its frame moves one frame with the score of
  // duration 1, which a joiner of one duration does not give.
  const int32_t num_durations = model->JoinerWidth() - model->VocabSize();
  if (is_tdt && num_durations < 2) {
    TRELVO_FATAL(
        "modified_beam_search needs a TDT model of at least 2 durations. Given: %d. Use "
        "greedy_search",
        num_durations);
  }
}

std::vector<OfflineTransducerDecoderResult> OfflineTransducerModifiedBeamSearchNeMoDecoder::Decode(
    Ort::Value encoder_out, Ort::Value encoder_out_length, OfflineStream **ss, int32_t n) {
  const std::vector<int32_t> lengths = NeMoEncoderLengths(encoder_out, encoder_out_length);
  const std::vector<int64_t> shape = encoder_out.GetTensorTypeAndShapeInfo().GetShape();
  const float *frames = encoder_out.GetTensorData<float>();
  NeMoPathNetworks networks(model_);
  NeMoTokenTree tree;

  // The utterances are searched side by side.
  std::vector<std::unique_ptr<Search>> searches;
  for (size_t b = 0; b < lengths.size(); ++b) {
    const OfflineStream *s = ss != nullptr && static_cast<int32_t>(b) < n ? ss[b] : nullptr;
    const Utterance u{frames + static_cast<int64_t>(b) * shape[1] * shape[2], lengths[b], shape[2],
                      s != nullptr ? s->GetContextGraph().get() : nullptr, LengthReward(s)};
    searches.push_back(std::make_unique<Search>(*this, u, &networks, &tree));
  }
  std::vector<Search *> active;
  for (const auto &search : searches) {
    if (search->Next()) active.push_back(search.get());
  }
  while (!active.empty()) active = Step(active, &networks, shape[2]);

  std::vector<OfflineTransducerDecoderResult> results;
  results.reserve(searches.size());
  for (const auto &search : searches) results.push_back(search->Best());
  return results;
}

std::vector<OfflineTransducerModifiedBeamSearchNeMoDecoder::Search *>
OfflineTransducerModifiedBeamSearchNeMoDecoder::Step(const std::vector<Search *> &active,
                                                     NeMoPathNetworks *networks,
                                                     int64_t dim) const {
  std::vector<NeMoHypothesis *> waiting;
  std::vector<const float *> frames;
  for (const Search *search : active) {
    waiting.insert(waiting.end(), search->Waiting().begin(), search->Waiting().end());
    frames.insert(frames.end(), search->Waiting().size(), search->Frame());
  }
  networks->RunDecoder(waiting);
  float *rows = networks->RunJoiner(waiting, frames, dim);
  std::vector<Search *> still_active;
  for (Search *search : active) {
    const size_t num_rows = search->Waiting().size();
    search->Expand(rows);
    rows += num_rows * model_->JoinerWidth();
    if (search->Next()) still_active.push_back(search);
  }
  return still_active;
}

}  // namespace trelvo
