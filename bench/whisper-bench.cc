// Cost of everything the Whisper recognizer does around its networks on 30 s of audio,
// with a model of whisper-tiny size (4 layers, state 384, 6 heads, 51865 tokens): the
// features, their normalisation, the caches handed from step to step, the timestamp
// rules and the token alignment by DTW (both kinds of timestamps are on). The decoder
// never ends the text, so every utterance decodes its whole budget of 177 tokens.
//
// Each iteration times a stream from the samples to its result and the part of that
// spent inside ONNX Runtime (one encoder run and 178 decoder runs). Counters (medians):
// the call and the time inside ONNX Runtime, the real-time factor, outside_pct (the share
// of the whole call outside the runs: with one thread, the program's share of decoding
// CPU, with the library and kernel time it calls) and between_runs_outside_pct (the share
// of the wall time from the start of the first run to the end of the last spent outside
// the runs). A second benchmark times the work outside ONNX Runtime stage by stage.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench-utils.h"
#include "benchmark/benchmark.h"
#include "csrc/arg-max.h"
#include "csrc/feature-normalize.h"
#include "csrc/model-session.h"
#include "csrc/offline-recognizer.h"
#include "csrc/offline-whisper-timestamps.h"
#include "csrc/onnx-utils.h"

namespace trelvo {
namespace {

const std::string kDir = std::string(TRELVO_TEST_MODELS_DIR) + "/whisper-bench-models/";
constexpr int32_t kRate = 16000;
constexpr float kSeconds = 30;
// Decoder runs of one utterance: the start sequence, then one per token of the budget
// (2950 frames at 6 tokens per second).
constexpr int32_t kSteps = 1 + 177;
// Geometry of the model: mel bins, feature frames of the audio and of the encoder input,
// vocabulary and ids, attention heads and encoder frames.
constexpr int32_t kMels = 80, kAudioFrames = 2950, kEncoderFrames = 3000;
constexpr int32_t kVocab = 51865, kEot = 50257, kNoTimestamps = 50363, kTb = 50364;
constexpr int32_t kHeads = 6, kFrames = 1500;
const std::vector<int64_t> kStartSequence = {50258, 50259, 50359};

using bench::Clock;
using bench::Seconds;

double Fastest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

void BM_WhisperDecodeStreams(benchmark::State &state) {
  OfflineRecognizerConfig config;
  OfflineWhisperModelConfig &w = config.model_config.whisper;
  w.encoder = kDir + "encoder.onnx";
  w.decoder = kDir + "decoder.onnx";
  w.language = "en";
  w.enable_segment_timestamps = true;
  w.enable_token_timestamps = true;
  config.model_config.tokens = kDir + "tokens.txt";
  config.model_config.num_threads = static_cast<int32_t>(state.range(0));
  const OfflineRecognizer recognizer(config);
  const std::vector<float> audio = bench::NoisyTone(0, kSeconds, kRate);

  size_t timestamps = 0;
  const auto decode = [&] {
    std::unique_ptr<OfflineStream> s = recognizer.CreateStream();
    s->AcceptWaveform(kRate, audio.data(), static_cast<int32_t>(audio.size()));
    OfflineStream *ss[] = {s.get()};
    recognizer.DecodeStreams(ss, 1);
    timestamps = s->GetResult().timestamps.size();
  };
  bench::MeasureDecode(state, decode, kSeconds, true);
  state.counters["token_times"] = static_cast<double>(timestamps);
}
BENCHMARK(BM_WhisperDecodeStreams)
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The work outside ONNX Runtime, stage by stage, on the data of one 30 s utterance:
// features of the samples, their normalisation and transposition into the encoder input,
// the timestamp rules and the choice of each of the 177 tokens, and the token alignment
// by DTW. Counters: each stage and their sum in milliseconds (fastest iterations).
void BM_WhisperStagesOutsideOnnx(benchmark::State &state) {
  const std::vector<float> audio = bench::NoisyTone(0, kSeconds, kRate);
  std::mt19937 rng(0);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> logits(kVocab);
  for (float &x : logits) x = normal(rng);
  const int32_t rows = static_cast<int32_t>(kStartSequence.size()) + kSteps - 1;
  std::vector<float> attention(static_cast<size_t>(kHeads) * rows * kFrames);
  for (float &x : attention) x = normal(rng);

  std::vector<double> features, normalise, rules, dtw;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    OfflineStream s(WhisperTag{kMels, false});
    s.AcceptWaveform(kRate, audio.data(), static_cast<int32_t>(audio.size()));
    std::vector<float> frames = s.GetFrames();
    const auto t1 = Clock::now();
    NormalizeWhisperLogMel(frames.data(), kAudioFrames, kMels);
    std::vector<float> input(static_cast<size_t>(kMels) * kEncoderFrames, 0.0f);
    TransposeInto(frames.data(), kAudioFrames, kMels, kEncoderFrames, input.data());
    const auto t2 = Clock::now();
    std::vector<int64_t> tokens = kStartSequence;
    std::vector<float> row;
    for (int32_t step = 0; step + 1 < kSteps; ++step) {
      row.assign(logits.begin(), logits.end());
      ApplyTimestampRules(row.data(), kVocab, tokens, 3, kTb, kNoTimestamps, kEot,
                          step == 0 ? 50 : -1);
      tokens.push_back(ArgMax(row.data(), kVocab));
      logits[tokens.back()] -= 1;  // another token next time
    }
    const auto t3 = Clock::now();
    const WhisperTokenTimes times = ComputeTimestamps(
        kSteps - 1, {attention.data(), kHeads, rows, kFrames}, kAudioFrames / 2, 3, {}, 30.0f);
    benchmark::DoNotOptimize(times);
    const auto t4 = Clock::now();
    features.push_back(Seconds(t0, t1));
    normalise.push_back(Seconds(t1, t2));
    rules.push_back(Seconds(t2, t3));
    dtw.push_back(Seconds(t3, t4));
    state.SetIterationTime(Seconds(t0, t4));
  }
  const double outside = Fastest(features) + Fastest(normalise) + Fastest(rules) + Fastest(dtw);
  state.counters["features_ms"] = 1000 * Fastest(features);
  state.counters["normalise_ms"] = 1000 * Fastest(normalise);
  state.counters["rules_ms"] = 1000 * Fastest(rules);
  state.counters["dtw_ms"] = 1000 * Fastest(dtw);
  state.counters["outside_ms"] = 1000 * outside;
}
BENCHMARK(BM_WhisperStagesOutsideOnnx)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace trelvo

BENCHMARK_MAIN();
