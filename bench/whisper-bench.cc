// Cost of everything the Whisper recognizer does around its networks on 30 s of audio,
// with a model of whisper-tiny size (4 layers, state 384, 6 heads, 51865 tokens): the
// features, their normalisation, the caches handed from step to step, the timestamp
// rules and the token alignment by DTW (both kinds of timestamps are on). The decoder
// never ends the text, so every utterance decodes its whole budget of 177 tokens.
//
// Each iteration times a stream from the samples to its result and, separately, the bare
// network runs of the same utterance: one encoder run and the 178 decoder runs. The
// counters give both (fastest iterations), the share of the time spent outside ONNX
// Runtime in wall time and in process CPU time (target: under 5%) and the real-time
// factor.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <utility>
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

// CPU time of the whole process: on a loaded machine it does not count the time the
// process waits for a core, which wall time does.
double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

double Fastest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

Ort::Value Int64Tensor(OrtAllocator *allocator, const std::vector<int64_t> &values,
                       const std::vector<int64_t> &shape) {
  Ort::Value v = Ort::Value::CreateTensor<int64_t>(allocator, shape.data(), shape.size());
  std::copy(values.begin(), values.end(), v.GetTensorMutableData<int64_t>());
  return v;
}

Ort::Value ZeroTensor(OrtAllocator *allocator, const std::vector<int64_t> &shape) {
  Ort::Value v = Ort::Value::CreateTensor<float>(allocator, shape.data(), shape.size());
  std::fill_n(v.GetTensorMutableData<float>(), v.GetTensorTypeAndShapeInfo().GetElementCount(),
              0.0f);
  return v;
}

// The network runs of one utterance without anything around them: the caches and the
// offset pass from run to run as the recognizer passes them.
class BareNetworks {
 public:
  explicit BareNetworks(int32_t threads)
      : encoder_(kDir + "encoder.onnx", threads, "cpu", false),
        decoder_(kDir + "decoder.onnx", threads, "cpu", false) {}

  void Run() {
    OrtAllocator *a = encoder_.Allocator();
    std::vector<Ort::Value> in;
    in.push_back(ZeroTensor(a, {1, kMels, kEncoderFrames}));
    std::vector<Ort::Value> cross = encoder_.Run(in);

    const std::vector<int64_t> cache = {4, 1, 448, 384};
    Ort::Value k = ZeroTensor(a, cache), v = ZeroTensor(a, cache);
    Ort::Value offset = Int64Tensor(a, {0}, {1});
    Ort::Value tokens = Int64Tensor(a, kStartSequence, {1, 3});
    for (int32_t step = 0; step < kSteps; ++step) {
      std::vector<Ort::Value> inputs;
      inputs.push_back(std::move(tokens));
      inputs.push_back(std::move(k));
      inputs.push_back(std::move(v));
      inputs.push_back(View(&cross[0]));
      inputs.push_back(View(&cross[1]));
      inputs.push_back(View(&offset));
      std::vector<Ort::Value> out = decoder_.Run(inputs);
      k = std::move(out[1]);
      v = std::move(out[2]);
      *offset.GetTensorMutableData<int64_t>() += step == 0 ? 3 : 1;
      tokens = Int64Tensor(a, {step % 1000}, {1, 1});
    }
  }

 private:
  ModelSession encoder_;
  ModelSession decoder_;
};

void BM_WhisperDecodeStreams(benchmark::State &state) {
  const auto threads = static_cast<int32_t>(state.range(0));
  OfflineRecognizerConfig config;
  OfflineWhisperModelConfig &w = config.model_config.whisper;
  w.encoder = kDir + "encoder.onnx";
  w.decoder = kDir + "decoder.onnx";
  w.language = "en";
  w.enable_segment_timestamps = true;
  w.enable_token_timestamps = true;
  config.model_config.tokens = kDir + "tokens.txt";
  config.model_config.num_threads = threads;
  const OfflineRecognizer recognizer(config);
  BareNetworks bare(threads);
  const std::vector<float> audio = bench::NoisyTone(0, kSeconds, kRate);

  std::vector<double> whole, networks, whole_cpu, networks_cpu;
  size_t timestamps = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const double c0 = ProcessCpuSeconds();
    std::unique_ptr<OfflineStream> s = recognizer.CreateStream();
    s->AcceptWaveform(kRate, audio.data(), static_cast<int32_t>(audio.size()));
    OfflineStream *ss[] = {s.get()};
    recognizer.DecodeStreams(ss, 1);
    const auto t1 = Clock::now();
    const double c1 = ProcessCpuSeconds();
    bare.Run();
    const auto t2 = Clock::now();
    const double c2 = ProcessCpuSeconds();
    whole.push_back(Seconds(t0, t1));
    networks.push_back(Seconds(t1, t2));
    whole_cpu.push_back(c1 - c0);
    networks_cpu.push_back(c2 - c1);
    timestamps = s->GetResult().timestamps.size();
    state.SetIterationTime(Seconds(t0, t1));
  }
  // The fastest iterations: on a machine shared with other work, the least disturbed
  // ones show the cost best.
  const double whole_s = Fastest(whole), networks_s = Fastest(networks);
  state.counters["decode_ms"] = 1000 * whole_s;
  state.counters["onnx_runs_ms"] = 1000 * networks_s;
  state.counters["outside_onnx_pct"] = 100 * (1 - networks_s / whole_s);
  state.counters["outside_onnx_cpu_pct"] = 100 * (1 - Fastest(networks_cpu) / Fastest(whole_cpu));
  state.counters["rtf"] = whole_s / kSeconds;
  state.counters["token_times"] = static_cast<double>(timestamps);
}
BENCHMARK(BM_WhisperDecodeStreams)
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The work outside ONNX Runtime, stage by stage, on the data of one 30 s utterance, and
// the bare network runs of that utterance (1 thread): features of the samples, their
// normalisation and transposition into the encoder input, the timestamp rules and the
// choice of each of the 177 tokens, and the token alignment by DTW.
void BM_WhisperStagesOutsideOnnx(benchmark::State &state) {
  BareNetworks bare(1);
  const std::vector<float> audio = bench::NoisyTone(0, kSeconds, kRate);
  std::mt19937 rng(0);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> logits(kVocab);
  for (float &x : logits) x = normal(rng);
  const int32_t rows = static_cast<int32_t>(kStartSequence.size()) + kSteps - 1;
  std::vector<float> attention(static_cast<size_t>(kHeads) * rows * kFrames);
  for (float &x : attention) x = normal(rng);

  std::vector<double> features, normalise, rules, dtw, networks;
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
    bare.Run();
    const auto t5 = Clock::now();
    features.push_back(Seconds(t0, t1));
    normalise.push_back(Seconds(t1, t2));
    rules.push_back(Seconds(t2, t3));
    dtw.push_back(Seconds(t3, t4));
    networks.push_back(Seconds(t4, t5));
    state.SetIterationTime(Seconds(t0, t4));
  }
  const double outside = Fastest(features) + Fastest(normalise) + Fastest(rules) + Fastest(dtw);
  state.counters["features_ms"] = 1000 * Fastest(features);
  state.counters["normalise_ms"] = 1000 * Fastest(normalise);
  state.counters["rules_ms"] = 1000 * Fastest(rules);
  state.counters["dtw_ms"] = 1000 * Fastest(dtw);
  state.counters["onnx_runs_ms"] = 1000 * Fastest(networks);
  state.counters["outside_onnx_pct"] = 100 * outside / (outside + Fastest(networks));
}
BENCHMARK(BM_WhisperStagesOutsideOnnx)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace trelvo

BENCHMARK_MAIN();
