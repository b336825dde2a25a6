/*
 * Searches a decoding graph frame by frame for the cheapest path, where a cost is graph weight
 * minus acoustic log score. Each active graph state holds one token in toks_, looked up by state;
 * tokens point back along their path through prev with reference counts and come from a block
 * pool. Decode runs InitDecoding, which puts a token on the start state and follows epsilon arcs.
 * Then, for each frame, ProcessEmitting prunes the previous tokens and expands non-epsilon arcs
 * with frame scores, and ProcessNonemitting follows epsilon arcs under the returned cutoff.
 * GetBestPath traces the best token back into a linear lattice.
 */
#include "vorn-decoder/csrc/faster-decoder.h"

#include <algorithm>
#include <stdexcept>

#include "zizizud/csrc/merge-epsilon-arcs.h"

namespace vorndecoder {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

}  // namespace

void SearchOptions::Check() const {
  // max_active is tested first, so max_active 1 reports this message whatever min_active is.
  if (max_active <= 1) throw std::runtime_error("FasterDecoder: max_active must be > 1");
  if (min_active < 0 || max_active <= min_active) {
    throw std::runtime_error("FasterDecoder: bad min_active");
  }
}

// Tokens are allocated in blocks and recycled through a free list (linked by `prev`).
class FasterDecoder::TokenPool {
 public:
  // Takes the head of the free list, growing the pool when the list is empty; the token starts
  // with one reference and adds one to prev, so a predecessor lives as long as any successor does.
  Token *New(const Arc &arc, Token *prev, double cost) {
    if (free_ == nullptr) Grow();
    Token *tok = free_;
    free_ = tok->prev;
    tok->arc = arc;
    tok->prev = prev;
    tok->ref_count = 1;
    tok->cost = cost;
    if (prev != nullptr) ++prev->ref_count;
    return tok;
  }

  // Drops one reference; a token left without any is freed, and so on down its path.
  void Release(Token *tok) {
    // Iterates rather than recurses: freeing a token drops its reference on prev, which may free
    // that one in turn, so a long path unwinds in a loop.
    while (tok != nullptr && --tok->ref_count == 0) {
      Token *prev = tok->prev;
      tok->prev = free_;
      free_ = tok;
      tok = prev;
    }
  }

 private:
  static constexpr std::size_t kBlockSize = 1024;

  // Chains the tokens of the new block through prev into the free list; blocks are only added, so
  // token pointers stay valid for the pool's lifetime.
  void Grow() {
    blocks_.push_back(std::make_unique<Token[]>(kBlockSize));
    Token *block = blocks_.back().get();
    for (std::size_t i = 0; i + 1 < kBlockSize; ++i) block[i].prev = &block[i + 1];
    block[kBlockSize - 1].prev = nullptr;
    free_ = block;
  }

  std::vector<std::unique_ptr<Token[]>> blocks_;
  Token *free_ = nullptr;
};

FasterDecoder::FasterDecoder(const fst::Fst<Arc> &fst, const SearchOptions &opts)
    : fst_(fst), opts_(opts), pool_(std::make_unique<TokenPool>()) {
  opts_.Check();
  toks_.SetSize(1000);
}

// Returns the active tokens and their list elements before the members go away.
FasterDecoder::~FasterDecoder() { ClearActive(); }

void FasterDecoder::ClearActive() { ReleaseList(toks_.Detach()); }

// next is read before the element is deleted, because e is no longer usable after Delete.
void FasterDecoder::ReleaseList(Elem *list) {
  for (Elem *e = list, *next = nullptr; e != nullptr; e = next) {
    next = e->next;
    pool_->Release(e->val);
    toks_.Delete(e);
  }
}

void FasterDecoder::Decode(DecodableInterface *decodable) {
  InitDecoding();
  AdvanceDecoding(decodable);
}

void FasterDecoder::InitDecoding() {
  // Drops the tokens of any earlier utterance, so the decoder can be reused, including after a
  // Decode that threw.
  ClearActive();
  const StateId start = fst_.Start();
  if (start == fst::kNoStateId) {
    throw std::runtime_error("FasterDecoder::InitDecoding: FST has no start");
  }
  // A dummy arc into the start state lets the start token pass the check that a token's arc ends
  // in its own state; GetBestPath removes it again.
  const Arc dummy_arc(0, 0, Arc::Weight::One(), start);
  toks_.Insert(start, pool_->New(dummy_arc, nullptr, 0.0));
  // The largest float as cutoff keeps every epsilon path from the start, since no beam applies
  // yet.
  ProcessNonemitting(std::numeric_limits<float>::max());
  frames_done_ = 0;
}

void FasterDecoder::AdvanceDecoding(DecodableInterface *decodable) {
  const int32_t target = decodable->NumFramesReady();
  if (target < frames_done_) {
    throw std::runtime_error("FasterDecoder::AdvanceDecoding: num_frames_ready decreased");
  }
  while (frames_done_ < target) {
    if (toks_.GetList() == nullptr) {
      // Nothing survived: no later frame can revive the search.
      frames_done_ = target;
      break;
    }
    // The cutoff found while expanding emitting arcs also bounds the epsilon expansion of the same
    // frame.
    const double cutoff = ProcessEmitting(decodable);
    ProcessNonemitting(cutoff);
  }
}

bool FasterDecoder::AnyFinalActive() const {
  for (const Elem *e = toks_.GetList(); e != nullptr; e = e->next) {
    // Tokens of infinite cost are not counted as reaching a final state.
    if (e->val->cost != kInfinity && fst_.Final(e->key) != Arc::Weight::Zero()) return true;
  }
  return false;
}

bool FasterDecoder::GetBestPath(vornfst::Lattice *best_path) const {
  best_path->DeleteStates();
  if (toks_.GetList() == nullptr) return false;
  // If a final state is reached, the best token is chosen by cost plus final weight, and non-final
  // states drop out because their final weight is infinite; otherwise the cheapest token of any
  // state is taken, so a partial path is still returned.
  const bool is_final = AnyFinalActive();
  const Token *best = nullptr;
  double best_cost = kInfinity;
  for (const Elem *e = toks_.GetList(); e != nullptr; e = e->next) {
    const double cost = is_final ? e->val->cost + fst_.Final(e->key).Value() : e->val->cost;
    if (is_final ? (cost < best_cost && cost != kInfinity)
                 : (best == nullptr || cost < best_cost)) {
      best_cost = cost;
      best = e->val;
    }
  }
  std::vector<vornfst::LatticeArc> reversed;
  for (const Token *tok = best; tok != nullptr; tok = tok->prev) {
    // Tokens hold cumulative costs, so an arc's share is the difference from its predecessor, and
    // whatever is not graph weight is acoustic. Example: prev cost 2.0, cost 3.5 and arc weight
    // 1.0 give acoustic cost 0.5.
    const double total = tok->cost - (tok->prev != nullptr ? tok->prev->cost : 0.0);
    const float graph_cost = tok->arc.weight.Value();
    const float acoustic_cost = static_cast<float>(total - graph_cost);
    reversed.emplace_back(tok->arc.ilabel, tok->arc.olabel,
                          vornfst::LatticeWeight(graph_cost, acoustic_cost), tok->arc.nextstate);
  }
  // The oldest token on the path must be the start token, whose dummy arc ends in the start state.
  if (reversed.empty() || reversed.back().nextstate != fst_.Start()) {
    throw std::runtime_error("FasterDecoder::GetBestPath: bad traceback");
  }
  reversed.pop_back();  // the dummy arc of the start token
  StateId cur = best_path->AddState();
  best_path->SetStart(cur);
  for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) {
    vornfst::LatticeArc arc = *it;
    // States are numbered anew in path order, giving a linear lattice from the start state to the
    // last one.
    arc.nextstate = best_path->AddState();
    best_path->AddArc(cur, arc);
    cur = arc.nextstate;
  }
  // The final weight of the best token's state becomes the graph cost; a path that reached no
  // final state ends with weight One.
  best_path->SetFinal(cur, is_final
                               ? vornfst::LatticeWeight(fst_.Final(best->arc.nextstate).Value(), 0)
                               : vornfst::LatticeWeight::One());
  vornfst::MergeEpsilonArcs(best_path);
  return true;
}

// Returns the cost at or above which tokens of the list are dropped this frame, and fills in their
// count, the best element, and the beam used to set the next frame's cutoff.
double FasterDecoder::PruneCutoff(Elem *list_head, std::size_t *tok_count, float *adaptive_beam,
                                  Elem **best_elem) {
  double best_cost = kInfinity;
  std::size_t count = 0;
  // Without active-count limits no selection is needed, and the cutoff is simply the best cost
  // plus the beam.
  if (opts_.max_active == std::numeric_limits<int32_t>::max() && opts_.min_active == 0) {
    for (Elem *e = list_head; e != nullptr; e = e->next, ++count) {
      if (e->val->cost < best_cost) {
        best_cost = e->val->cost;
        *best_elem = e;
      }
    }
    *tok_count = count;
    *adaptive_beam = opts_.beam;
    return best_cost + opts_.beam;
  }
  tmp_costs_.clear();
  for (Elem *e = list_head; e != nullptr; e = e->next, ++count) {
    const double cost = e->val->cost;
    tmp_costs_.push_back(static_cast<float>(cost));
    if (cost < best_cost) {
      best_cost = cost;
      *best_elem = e;
    }
  }
  *tok_count = count;
  const double beam_cutoff = best_cost + opts_.beam;
  const std::size_t max_active = static_cast<std::size_t>(opts_.max_active);
  const std::size_t min_active = static_cast<std::size_t>(opts_.min_active);
  double max_active_cutoff = kInfinity;
  if (tmp_costs_.size() > max_active) {
    // nth_element puts the (max_active + 1)-th smallest cost at position max_active. Example:
    // costs 1, 2, 3, 4 with max_active 2 give cutoff 3, and ProcessEmitting keeps only costs below
    // it, here 1 and 2.
    std::nth_element(tmp_costs_.begin(), tmp_costs_.begin() + max_active, tmp_costs_.end());
    max_active_cutoff = tmp_costs_[max_active];
  }
  // The count limit applies only when it is tighter than the beam; the adaptive beam then becomes
  // the distance from the best cost to that cutoff, plus beam_step.
  if (max_active_cutoff < beam_cutoff) {
    *adaptive_beam = static_cast<float>(max_active_cutoff - best_cost + opts_.beam_step);
    return max_active_cutoff;
  }
  double min_active_cutoff = kInfinity;
  if (tmp_costs_.size() > min_active) {
    if (min_active == 0) {
      min_active_cutoff = best_cost;
    } else {
      // After the first nth_element the max_active smallest costs are already at the front, and
      // min_active is below max_active, so the second search can be limited to them.
      const auto end =
          tmp_costs_.size() > max_active ? tmp_costs_.begin() + max_active : tmp_costs_.end();
      std::nth_element(tmp_costs_.begin(), tmp_costs_.begin() + min_active, end);
      min_active_cutoff = tmp_costs_[min_active];
    }
  }
  // When too few tokens lie within the beam, the cutoff is widened to keep min_active of them.
  if (min_active_cutoff > beam_cutoff) {
    *adaptive_beam = static_cast<float>(min_active_cutoff - best_cost + opts_.beam_step);
    return min_active_cutoff;
  }
  *adaptive_beam = opts_.beam;
  return beam_cutoff;
}

// Keeps the cheaper of the state's current token and tok, releasing the other, and returns whether
// tok was kept; on equal costs the existing token stays.
bool FasterDecoder::KeepCheaper(Elem *elem, Token *tok) {
  if (elem->val == tok) return true;  // a new element
  if (elem->val->cost > tok->cost) {
    pool_->Release(elem->val);
    elem->val = tok;
    return true;
  }
  pool_->Release(tok);
  return false;
}

double FasterDecoder::ProcessEmitting(DecodableInterface *decodable) {
  const int32_t frame = frames_done_;
  // Detach takes the current list out of toks_, which then collects the tokens of the next frame.
  Elem *last_toks = toks_.Detach();
  std::size_t tok_count = 0;
  float adaptive_beam = opts_.beam;
  Elem *best_elem = nullptr;
  const double cutoff = PruneCutoff(last_toks, &tok_count, &adaptive_beam, &best_elem);
  // Enlarges the hash table when the token count times bucket_ratio exceeds its size; it is never
  // shrunk.
  const auto wanted_buckets = static_cast<std::size_t>(tok_count * opts_.bucket_ratio);
  if (wanted_buckets > toks_.Size()) toks_.SetSize(wanted_buckets);

  Elem *e = last_toks;
  double next_cutoff = kInfinity;
  try {
    // A first cutoff for the next frame from the best token's successors.
    if (best_elem != nullptr) {
      const Token *tok = best_elem->val;
      for (fst::ArcIterator<fst::Fst<Arc>> it(fst_, best_elem->key); !it.Done(); it.Next()) {
        const Arc &arc = it.Value();
        if (arc.ilabel == 0) continue;
        const double cost =
            arc.weight.Value() + tok->cost - decodable->FrameScore(frame, arc.ilabel);
        next_cutoff = std::min(next_cutoff, cost + adaptive_beam);
      }
    }
    for (Elem *next = nullptr; e != nullptr; e = next) {
      Token *tok = e->val;
      if (tok->cost < cutoff) {
        if (tok->arc.nextstate != e->key) {
          throw std::runtime_error("FasterDecoder::ProcessEmitting: bad token");
        }
        for (fst::ArcIterator<fst::Fst<Arc>> it(fst_, e->key); !it.Done(); it.Next()) {
          const Arc &arc = it.Value();
          if (arc.ilabel == 0) continue;
          const double cost =
              arc.weight.Value() + tok->cost - decodable->FrameScore(frame, arc.ilabel);
          // Each kept successor may lower next_cutoff to its own cost plus adaptive_beam.
          if (cost < next_cutoff) {
            Token *new_tok = pool_->New(arc, tok, cost);
            next_cutoff = std::min(next_cutoff, cost + adaptive_beam);
            KeepCheaper(toks_.Insert(arc.nextstate, new_tok), new_tok);
          }
        }
      }
      next = e->next;
      // Drops this frame's reference on tok, so it survives only if a successor links to it
      // through prev.
      pool_->Release(tok);
      toks_.Delete(e);
    }
  } catch (...) {
    ReleaseList(e);  // the detached elements not yet processed
    throw;
  }
  ++frames_done_;
  return next_cutoff;
}

void FasterDecoder::ProcessNonemitting(double cutoff) {
  if (!queue_.empty()) throw std::runtime_error("FasterDecoder::ProcessNonemitting: queue busy");
  // Every active element is pushed, and elements are then handled last in, first out.
  for (Elem *e = toks_.GetList(); e != nullptr; e = e->next) queue_.push_back(e);
  while (!queue_.empty()) {
    Elem *e = queue_.back();
    queue_.pop_back();
    Token *tok = e->val;
    // The element may be in the queue more than once; reading e->val takes its current, cheapest
    // token.
    if (tok->cost > cutoff) continue;
    if (tok->arc.nextstate != e->key) {
      throw std::runtime_error("FasterDecoder::ProcessNonemitting: bad token");
    }
    for (fst::ArcIterator<fst::Fst<Arc>> it(fst_, e->key); !it.Done(); it.Next()) {
      const Arc &arc = it.Value();
      if (arc.ilabel != 0) continue;
      const double cost = tok->cost + arc.weight.Value();
      if (cost > cutoff) continue;
      Token *new_tok = pool_->New(arc, tok, cost);
      Elem *found = toks_.Insert(arc.nextstate, new_tok);
      // A state is queued again only when its token is new or cheaper, so its epsilon arcs are
      // expanded again from the lower cost.
      if (KeepCheaper(found, new_tok)) queue_.push_back(found);
    }
  }
}

}  // namespace vorndecoder
