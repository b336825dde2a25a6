/*
 * Greedy search for NeMo transducers, one utterance at a time. A PredictionNetwork keeps an
 * utterance's recurrent decoder state and its latest output. It is primed by a run on the blank,
 * which is the last id (vocab_size - 1), and it is advanced only after a token is emitted. The
 * plain variant joins the same frame again until it picks the blank or has emitted 10 tokens. The
 * TDT variant reads a token arg-max and a duration arg-max from one joiner row and moves ahead by
 * the predicted number of frames.
 */
#include "csrc/offline-transducer-greedy-search-nemo-decoder.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "csrc/finite-scores.h"
#include "csrc/log-softmax.h"
#include "csrc/nemo-search-inputs.h"
#include "csrc/onnx-utils.h"

namespace trelvo {
namespace {

// The step the search's log lines name.
constexpr char kDecodeStep[] = "Decode";
// Tokens a plain transducer emits on one frame before it moves on.
constexpr int32_t kMaxSymbolsPerFrame = 10;
// Tokens a TDT model emits with duration 0 before it is moved on by one frame.
constexpr int32_t kMaxTdtSymbolsPerFrame = 5;

// The prediction network's output and state, advanced token by token.
class PredictionNetwork {
 public:
  // Runs the network on the blank from the initial state.
  explicit PredictionNetwork(const OfflineTransducerNeMoModel *model)
      : model_(model), states_(model->GetDecoderInitStates()) {
    // Priming on the blank fills out_, so Join can be called before any token has been emitted.
    Advance(model->VocabSize() - 1);
  }

  void Advance(int32_t token) {
    // The old state is moved into the run and replaced by the one returned. Each call therefore
    // continues from the previous token.
    auto [targets, lengths] = BuildNeMoDecoderInput(token, model_->Allocator());
    std::tie(out_, states_) =
        model_->RunDecoder(std::move(targets), std::move(lengths), std::move(states_));
  }

  // The joiner's scores for the `dim` encoder values at `frame`.
  Ort::Value Join(const Ort::MemoryInfo &cpu, const float *frame, int64_t dim) {
    // out_ is kept, so the same prediction output is joined with every frame until Advance
    // replaces it.
    return model_->RunJoiner(EncoderFrame(cpu, frame, dim), View(&out_));
  }

 private:
  const OfflineTransducerNeMoModel *model_;
  std::vector<Ort::Value> states_;
  Ort::Value out_{nullptr};
};

// Ties go to the lowest index.
int32_t ArgMax(const float *p, int32_t n) {
  return static_cast<int32_t>(std::max_element(p, p + n) - p);
}

}  // namespace

OfflineTransducerGreedySearchNeMoDecoder::OfflineTransducerGreedySearchNeMoDecoder(
    const OfflineTransducerNeMoModel *model, float blank_penalty, bool is_tdt)
    : model_(model), blank_penalty_(blank_penalty), is_tdt_(is_tdt) {}

std::vector<OfflineTransducerDecoderResult> OfflineTransducerGreedySearchNeMoDecoder::Decode(
    Ort::Value encoder_out, Ort::Value encoder_out_length, OfflineStream ** /*ss*/, int32_t /*n*/) {
  const std::vector<int32_t> lengths = NeMoEncoderLengths(encoder_out, encoder_out_length);
  const std::vector<int64_t> shape = encoder_out.GetTensorTypeAndShapeInfo().GetShape();
  const int64_t t = shape[1];
  const int64_t dim = shape[2];
  const float *frames = encoder_out.GetTensorData<float>();

  std::vector<OfflineTransducerDecoderResult> results(lengths.size());
  for (size_t i = 0; i < lengths.size(); ++i) {
    // Utterance i's frames start at i * t * dim in the [N, T, C] buffer. Only its first lengths[i]
    // frames are read, so padding is skipped.
    const float *p = frames + static_cast<int64_t>(i) * t * dim;
    results[i] = is_tdt_ ? DecodeTDT(p, lengths[i], dim) : DecodeTransducer(p, lengths[i], dim);
  }
  return results;
}

OfflineTransducerDecoderResult OfflineTransducerGreedySearchNeMoDecoder::DecodeTransducer(
    const float *frames, int32_t num_frames, int64_t dim) const {
  const Ort::MemoryInfo cpu = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  const int32_t vocab_size = model_->VocabSize();
  const int32_t blank = vocab_size - 1;
  PredictionNetwork net(model_);
  FiniteScoresCheck finite;
  OfflineTransducerDecoderResult r;
  for (int32_t t = 0; t < num_frames; ++t) {
    for (int32_t emitted = 0; emitted < kMaxSymbolsPerFrame; ++emitted) {
      Ort::Value logits = net.Join(cpu, frames + t * dim, dim);
      float *p = logits.GetTensorMutableData<float>();
      finite.Check(p, vocab_size, kDecodeStep);
      if (blank_penalty_ > 0) p[blank] -= blank_penalty_;
      // The arg-max is taken on the raw scores. Log-softmax keeps the order of the scores, so the
      // choice is unchanged, and p[y] then holds the log-probability.
      const int32_t y = ArgMax(p, vocab_size);
      LogSoftmax(p, vocab_size, 1);
      // The blank ends this frame without advancing the prediction network.
      if (y == blank) break;
      r.tokens.push_back(y);
      r.timestamps.push_back(t);
      r.ys_log_probs.push_back(p[y]);
      net.Advance(y);
    }
  }
  return r;
}

OfflineTransducerDecoderResult OfflineTransducerGreedySearchNeMoDecoder::DecodeTDT(
    const float *frames, int32_t num_frames, int64_t dim) const {
  const Ort::MemoryInfo cpu = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  const int32_t vocab_size = model_->VocabSize();
  // Each joiner row holds vocab_size token scores followed by the duration scores. For example,
  // width 12 with vocab_size 7 leaves 5 duration classes, indexed 0 to 4.
  const int32_t num_durations = model_->JoinerWidth() - vocab_size;
  const int32_t blank = vocab_size - 1;
  PredictionNetwork net(model_);
  FiniteScoresCheck finite;
  OfflineTransducerDecoderResult r;
  int32_t symbols = 0;
  for (int32_t t = 0; t < num_frames;) {
    Ort::Value logits = net.Join(cpu, frames + t * dim, dim);
    float *p = logits.GetTensorMutableData<float>();
    finite.Check(p, model_->JoinerWidth(), kDecodeStep);
    if (blank_penalty_ > 0) p[blank] -= blank_penalty_;
    const int32_t y = ArgMax(p, vocab_size);
    // The duration index d is used directly as the number of frames to move ahead.
    int32_t d = ArgMax(p + vocab_size, num_durations);
    // The duration scores follow the token scores and are left as they are.
    LogSoftmax(p, vocab_size, 1);
    if (y != blank) {
      r.tokens.push_back(y);
      r.timestamps.push_back(t);
      r.durations.push_back(static_cast<float>(d));
      r.ys_log_probs.push_back(p[y]);
      net.Advance(y);
      ++symbols;
    }
    // A positive d moves ahead d frames and restarts the per-frame count. If d is 0, a blank
    // forces a move of 1 frame, so the loop cannot stall. So does a fifth token emitted on the
    // same frame: after 5 tokens with d 0 at frame t, the next step is at t + 1.
    if (d > 0) {
      symbols = 0;
    } else if (symbols >= kMaxTdtSymbolsPerFrame || y == blank) {
      d = 1;
      symbols = 0;
    }
    t += d;
  }
  return r;
}

}  // namespace trelvo
