/*
 * Runs the prediction network and the joiner for batches of search paths. RunDecoder keeps only
 * paths whose shared decoder step is not Ready, one row per step. It fills those steps in runs of
 * at most max_decoder_rows_, moving each path's states into batched tensors and the outputs back
 * into each step. RunJoiner packs each path's encoder frame and decoder output row into runs of at
 * most max_joiner_rows_. The joiner reuses the row shape recorded by the first decoder run, so
 * RunDecoder must run before RunJoiner. The member input buffers are reused from call to call.
 */
#include "csrc/nemo-path-networks.h"

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_set>
#include <utility>

namespace trelvo {
namespace {

// The number of state tensors per path; the zero state from InitStates holds kNumStates * layers_
// * hidden_ floats.
constexpr int64_t kNumStates = OfflineTransducerNeMoModel::kNumDecoderStates;

}  // namespace

// The blank is the last id of the vocabulary; RunDecoderRows feeds it for a path that has no
// tokens yet.
NeMoPathNetworks::NeMoPathNetworks(const OfflineTransducerNeMoModel *model)
    : model_(model),
      layers_(model->PredRnnLayers()),
      hidden_(model->PredHidden()),
      blank_(model->VocabSize() - 1),
      max_decoder_rows_(model->MaxDecoderRows()),
      max_joiner_rows_(model->MaxJoinerRows()),
      cpu_(Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault)) {}

NeMoDecoderStates NeMoPathNetworks::InitStates() const {
  return NeMoDecoderStates(static_cast<size_t>(kNumStates * layers_ * hidden_), 0.0f);
}

// The weak link in the token node lets every live path with the same tokens reach one step, and
// the step is freed once no path holds it. A new step is stored in the node before it is returned.
std::shared_ptr<NeMoDecoderStep> NeMoPathNetworks::StepFor(const NeMoTokens &tokens) {
  if (std::shared_ptr<NeMoDecoderStep> live = tokens.step.lock()) return live;
  auto step = std::make_shared<NeMoDecoderStep>();
  tokens.step = step;
  return step;
}

void NeMoPathNetworks::RunDecoder(const std::vector<NeMoHypothesis *> &paths) {
  std::vector<const NeMoHypothesis *> rows;
  std::unordered_set<const NeMoDecoderStep *> seen;
  for (const NeMoHypothesis *h : paths) {
    // Each step runs once: a second path holding the same not-Ready step adds no row, and filling
    // the step through the first path serves both.
    if (!h->decoder_step->Ready() && seen.insert(h->decoder_step.get()).second) rows.push_back(h);
  }
  const auto n = static_cast<int64_t>(rows.size());
  // Rows go in runs of at most max_decoder_rows_; for example, 10 rows with a limit of 4 run as 4,
  // 4 and 2.
  for (int64_t start = 0; start < n; start += max_decoder_rows_) {
    RunDecoderRows(rows.data() + start, std::min(max_decoder_rows_, n - start));
  }
}

void NeMoPathNetworks::RunDecoderRows(const NeMoHypothesis *const *rows, int64_t n) {
  targets_.resize(n);
  for (int64_t j = 0; j < n; ++j) {
    const int32_t last = rows[j]->tokens->token;
    // The empty sequence has token -1, so a path before its first token feeds the blank.
    targets_[j] = last < 0 ? blank_ : last;
  }
  lengths_.assign(n, 1);
  const std::array<int64_t, 2> target_shape = {n, 1};
  // These tensors wrap the member buffers without a copy, so the buffers must stay as they are
  // until the run below returns; every row is one target long.
  Ort::Value targets =
      Ort::Value::CreateTensor<int32_t>(cpu_, targets_.data(), n, target_shape.data(), 2);
  Ort::Value lengths = Ort::Value::CreateTensor<int32_t>(cpu_, lengths_.data(), n, &n, 1);

  // Layer l of state s of row j sits at [l, j] of the batch's state s.
  const int64_t state_size = layers_ * n * hidden_;
  states_.resize(kNumStates * state_size);
  const std::array<int64_t, 3> state_shape = {layers_, n, hidden_};
  std::vector<Ort::Value> states;
  for (int64_t s = 0; s < kNumStates; ++s) {
    float *dst = states_.data() + s * state_size;
    for (int64_t j = 0; j < n; ++j) {
      // A path's own states lie state by state, each as [layers_, hidden_], so state s starts s *
      // layers_ * hidden_ floats in.
      const float *src = rows[j]->decoder_states->data() + s * layers_ * hidden_;
      for (int64_t l = 0; l < layers_; ++l) {
        // For example, with n = 3 and hidden_ = 640, layer 1 of row 2 lands (1 * 3 + 2) * 640 =
        // 3200 floats into the batch's state s.
        std::copy_n(src + l * hidden_, hidden_, dst + (l * n + j) * hidden_);
      }
    }
    states.push_back(Ort::Value::CreateTensor<float>(cpu_, dst, state_size, state_shape.data(), 3));
  }
  auto [out, next] = model_->RunDecoder(std::move(targets), std::move(lengths), std::move(states));
  // The row shape and size must be known before the output is split into rows below; the first run
  // records them.
  SetRowShape(out);

  const float *out_rows = out.GetTensorData<float>();
  for (int64_t j = 0; j < n; ++j) {
    NeMoDecoderStep &step = *rows[j]->decoder_step;
    step.out.assign(out_rows + j * row_size_, out_rows + (j + 1) * row_size_);
    // Built at its size, without filling it first.
    auto next_states = std::make_shared<NeMoDecoderStates>();
    // Next states are gathered back into the per-path layout, state by state and layer by layer,
    // so a later run reads them at the same offsets as the states from InitStates.
    next_states->reserve(static_cast<size_t>(kNumStates * layers_ * hidden_));
    for (int64_t s = 0; s < kNumStates; ++s) {
      const float *src = next[s].GetTensorData<float>();
      for (int64_t l = 0; l < layers_; ++l) {
        const float *row = src + (l * n + j) * hidden_;
        next_states->insert(next_states->end(), row, row + hidden_);
      }
    }
    step.next_states = std::move(next_states);
  }
}

float *NeMoPathNetworks::RunJoiner(const std::vector<NeMoHypothesis *> &paths,
                                   const std::vector<const float *> &frames, int64_t dim) {
  const auto n = static_cast<int64_t>(paths.size());
  // Within the limit, the joiner's own output tensor is kept in scores_ and its data returned
  // without a copy.
  if (n <= max_joiner_rows_) {
    scores_ = RunJoinerRows(paths.data(), frames.data(), n, dim);
    return scores_.GetTensorMutableData<float>();
  }
  // The joiner takes fewer rows: the scores of its runs are gathered in order.
  const int64_t width = model_->JoinerWidth();
  // Above the limit, each run's count * width scores are copied to their rows' place; a run
  // starting at row 4 lands at 4 * width.
  gathered_scores_.resize(n * width);
  for (int64_t start = 0; start < n; start += max_joiner_rows_) {
    const int64_t count = std::min(max_joiner_rows_, n - start);
    const Ort::Value out = RunJoinerRows(paths.data() + start, frames.data() + start, count, dim);
    std::copy_n(out.GetTensorData<float>(), count * width, gathered_scores_.data() + start * width);
  }
  return gathered_scores_.data();
}

Ort::Value NeMoPathNetworks::RunJoinerRows(NeMoHypothesis *const *paths, const float *const *frames,
                                           int64_t n, int64_t dim) {
  encoder_rows_.resize(n * dim);
  for (int64_t j = 0; j < n; ++j) std::copy_n(frames[j], dim, encoder_rows_.data() + j * dim);
  // Each path's frame is copied into one contiguous [n, dim, 1] block, since the frames are given
  // as separate pointers.
  const std::array<int64_t, 3> frame_shape = {n, dim, 1};
  Ort::Value encoder_rows =
      Ort::Value::CreateTensor<float>(cpu_, encoder_rows_.data(), n * dim, frame_shape.data(), 3);

  decoder_rows_.resize(n * row_size_);
  for (int64_t j = 0; j < n; ++j) {
    const std::vector<float> &row = paths[j]->decoder_step->out;
    std::copy(row.begin(), row.end(), decoder_rows_.data() + j * row_size_);
  }
  // Decoder rows take the shape recorded from the first decoder output, with the batch size
  // swapped in; row_shape_ is empty before any decoder run.
  std::vector<int64_t> shape = row_shape_;
  shape[0] = n;
  Ort::Value decoder_rows = Ort::Value::CreateTensor<float>(
      cpu_, decoder_rows_.data(), n * row_size_, shape.data(), shape.size());
  return model_->RunJoiner(std::move(encoder_rows), std::move(decoder_rows));
}

void NeMoPathNetworks::SetRowShape(const Ort::Value &out) {
  const Ort::TensorTypeAndShapeInfo info = out.GetTensorTypeAndShapeInfo();
  std::vector<int64_t> shape = info.GetShape();
  // The size of one row is the element count divided by the batch size; for example, 3 rows of [1,
  // 640, 1] give 640.
  const int64_t n = shape[0];  // at least one row: the model checked it
  shape[0] = 1;
  // The first output fixes the shape, and every later output must match it in all but the batch
  // size.
  if (row_shape_.empty()) {
    row_shape_ = shape;
    row_size_ = static_cast<int64_t>(info.GetElementCount()) / n;
  } else if (shape != row_shape_) {
    throw Ort::Exception("The prediction network gives rows of changing shapes", ORT_INVALID_GRAPH);
  }
}

}  // namespace trelvo
