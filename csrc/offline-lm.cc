/*
 * Scores finished beam-search paths with a neural language model in a single batched run, and adds
 * a scaled LODR term when an FST is configured. The constructor loads the FST once and turns any
 * loader exception into one fatal log line. ComputeLMScore gathers pointers to every path, packs
 * the tokens that follow each path's context into a zero-padded id matrix with lengths, calls the
 * subclass's Rescore and writes each score back through the pointers.
 */
#include "csrc/offline-lm.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string>

#include "csrc/log.h"

namespace trelvo {
namespace {

// The step that loads the LODR FST: the rescorer's construction.
constexpr char kStep[] = "OfflineLM";

// A null result leaves lodr_fst_ empty, and ComputeLMScore then skips the LODR term.
std::unique_ptr<LodrFst> LoadLodrFst(const OfflineLMConfig &config) {
  if (config.lodr_fst.empty()) return nullptr;
  try {
    return std::make_unique<LodrFst>(config.lodr_fst, config.lodr_backoff_id);
  } catch (const std::exception &e) {
    // The reader's message spans lines (location, level, text): one log line here.
    std::string reason = e.what();
    std::replace(reason.begin(), reason.end(), '\n', ' ');
    TRELVO_FATAL_IN(kStep, "Failed to load LODR FST from: %s. Error: %s", config.lodr_fst.c_str(),
                    reason.c_str());
  }
}

}  // namespace

OfflineLM::OfflineLM(const OfflineLMConfig &config)
    : lodr_fst_(LoadLodrFst(config)), config_(config) {}

OfflineLM::~OfflineLM() = default;

void OfflineLM::ComputeLMScore(float scale, int32_t context_size, std::vector<Hypotheses> *hyps) {
  std::vector<Hypothesis *> all;
  int64_t max_len = 0;
  for (Hypotheses &set : *hyps) {
    for (auto &entry : set) {
      all.push_back(&entry.second);
      // Rows are as wide as the longest path after its context: ys sizes 5 and 3 with context 2
      // give max_len 3.
      max_len = std::max(max_len, static_cast<int64_t>(entry.second.ys.size()) - context_size);
    }
  }
  if (all.empty()) return;

  const auto batch = static_cast<int64_t>(all.size());
  Ort::AllocatorWithDefaultOptions allocator;
  const std::array<int64_t, 2> shape = {batch, max_len};
  Ort::Value x = Ort::Value::CreateTensor<int64_t>(allocator, shape.data(), shape.size());
  Ort::Value x_lens = Ort::Value::CreateTensor<int64_t>(allocator, &batch, 1);
  int64_t *row = x.GetTensorMutableData<int64_t>();
  int64_t *lens = x_lens.GetTensorMutableData<int64_t>();
  for (const Hypothesis *h : all) {
    // std::min keeps a path shorter than its context from starting past its end; such a path gets
    // length 0.
    const auto first = h->ys.begin() + std::min<int64_t>(context_size, h->ys.size());
    int64_t *end = std::copy(first, h->ys.end(), row);
    *lens++ = end - row;
    // Zero-pads the rest of the row and leaves row at the start of the next one: 1 token with
    // max_len 3 writes 2 zeros.
    row = std::fill_n(end, max_len - (end - row), 0);
  }

  const Ort::Value scores = Rescore(std::move(x), std::move(x_lens));
  const float *nll = scores.GetTensorData<float>();
  for (int64_t b = 0; b < batch; ++b) {
    // Rescore gives negative log-likelihoods, so negating them yields log-probabilities scaled by
    // scale.
    all[b]->lm_log_prob = -scale * nll[b];
    if (lodr_fst_) lodr_fst_->ComputeScore(scale * config_.lodr_scale, all[b], context_size);
  }
}

}  // namespace trelvo
