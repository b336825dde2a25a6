// Cost of everything the Moonshine (both generations) and FireRedASR recognizers do
// around their networks: models of realistic size decode 30 s of audio until their
// token budget. Each iteration times the whole DecodeStreams call and, separately, the
// same sequence of ONNX Runtime runs on the same inputs (encoder, then one decoder run
// per step with the caches passed on); the counters give both, their ratio (target: at
// most 1.05), the number of decoder runs and the real-time factor, for 1 and 4 threads.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench-utils.h"
#include "benchmark/benchmark.h"
#include "csrc/model-session.h"
#include "csrc/offline-recognizer.h"
#include "csrc/onnx-utils.h"

namespace {

const std::string kDir = std::string(TRELVO_TEST_MODELS_DIR) + "/seq2seq-bench-models/";
constexpr int32_t kRate = 16000;
constexpr float kSeconds = 30;

using trelvo::ModelSession;

const Ort::MemoryInfo &Cpu() {
  static const Ort::MemoryInfo memory =
      Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  return memory;
}

template <typename T>
Ort::Value Tensor(std::vector<T> *values, const std::vector<int64_t> &shape) {
  return Ort::Value::CreateTensor(Cpu(), values->data(), values->size(), shape.data(),
                                  shape.size());
}

std::vector<int64_t> Shape(const Ort::Value &v) { return v.GetTensorTypeAndShapeInfo().GetShape(); }

// The bare network runs of one utterance; what they need is prepared beforehand.
using BareRuns = std::function<void()>;

// Times DecodeStreams on one 30 s stream against the bare runs that `bare` prepares for
// the stream and the number of decoder runs the decoding made (`runs` of the number of
// tokens).
void Measure(benchmark::State &state, const trelvo::OfflineRecognizerConfig &config,
             const std::function<int32_t(int32_t)> &runs,
             const std::function<BareRuns(const trelvo::OfflineStream &, int32_t)> &bare) {
  const trelvo::OfflineRecognizer recognizer(config);
  trelvo::bench::Streams streams = trelvo::bench::MakeStreams(recognizer, 1, kRate, kSeconds);
  trelvo::OfflineStream *ptr = streams.ptrs[0];

  recognizer.DecodeStreams(&ptr, 1);  // also the first runs, which set up memory
  const int32_t num_runs = runs(static_cast<int32_t>(ptr->GetResult().tokens.size()));
  const BareRuns run_bare = bare(*ptr, num_runs);
  run_bare();

  std::vector<double> decode, run;
  trelvo::bench::TimeAlternately(
      state, [&] { recognizer.DecodeStreams(&ptr, 1); }, run_bare, &decode, &run);
  state.counters["decoder_runs"] = num_runs;
  trelvo::bench::ReportMedians(state, decode, run, kSeconds);
}

std::vector<Ort::Value> Views(std::vector<Ort::Value> *v) {
  std::vector<Ort::Value> ans;
  for (Ort::Value &x : *v) ans.push_back(trelvo::View(&x));
  return ans;
}

void BM_MoonshineV1(benchmark::State &state) {
  const auto threads = static_cast<int32_t>(state.range(0));
  trelvo::OfflineRecognizerConfig config;
  config.model_config.num_threads = threads;
  config.model_config.tokens = kDir + "moonshine-tokens.txt";
  auto &m = config.model_config.moonshine;
  m.preprocessor = kDir + "moonshine-preprocess.onnx";
  m.encoder = kDir + "moonshine-encode.onnx";
  m.uncached_decoder = kDir + "moonshine-uncached-decode.onnx";
  m.cached_decoder = kDir + "moonshine-cached-decode.onnx";
  ModelSession pre(m.preprocessor, threads, "cpu", false);
  ModelSession enc(m.encoder, threads, "cpu", false);
  ModelSession uncached(m.uncached_decoder, threads, "cpu", false);
  ModelSession cached(m.cached_decoder, threads, "cpu", false);
  std::vector<float> samples;
  std::vector<int32_t> token = {5}, seq_len = {1}, num_frames = {0};
  Measure(
      state, config, [](int32_t tokens) { return tokens + 1; },
      [&](const trelvo::OfflineStream &s, int32_t runs) -> BareRuns {
        samples = s.GetFrames();
        return [&, runs]() {
          std::vector<Ort::Value> in;
          in.push_back(Tensor(&samples, {1, static_cast<int64_t>(samples.size())}));
          std::vector<Ort::Value> features = pre.Run(in);
          num_frames[0] = static_cast<int32_t>(Shape(features[0])[1]);
          in.clear();
          in.push_back(std::move(features[0]));
          in.push_back(Tensor(&num_frames, {1}));
          Ort::Value encoder_out = std::move(enc.Run(in)[0]);
          std::vector<Ort::Value> out;
          for (int32_t i = 0; i < runs; ++i) {
            seq_len[0] = i + 1;
            std::vector<Ort::Value> states(std::make_move_iterator(out.begin() + (i ? 1 : 0)),
                                           std::make_move_iterator(out.end()));
            in.clear();
            in.push_back(Tensor(&token, {1, 1}));
            in.push_back(trelvo::View(&encoder_out));
            in.push_back(Tensor(&seq_len, {1}));
            for (Ort::Value &v : states) in.push_back(trelvo::View(&v));
            out = (i == 0 ? uncached : cached).Run(in);
          }
        };
      });
}

void BM_MoonshineV2(benchmark::State &state) {
  const auto threads = static_cast<int32_t>(state.range(0));
  trelvo::OfflineRecognizerConfig config;
  config.model_config.num_threads = threads;
  config.model_config.tokens = kDir + "moonshine-v2-tokens.txt";
  auto &m = config.model_config.moonshine;
  m.encoder = kDir + "moonshine-v2-encoder.onnx";
  m.merged_decoder = kDir + "moonshine-v2-merged-decoder.onnx";
  ModelSession enc(m.encoder, threads, "cpu", false);
  ModelSession dec(m.merged_decoder, threads, "cpu", false);
  constexpr int32_t kEntries = 24;
  std::vector<float> samples;
  std::vector<int64_t> token = {5}, mask;
  std::array<bool, 1> use_cache = {false};
  Ort::AllocatorWithDefaultOptions allocator;
  Measure(
      state, config, [](int32_t tokens) { return tokens + 1; },
      [&](const trelvo::OfflineStream &s, int32_t runs) -> BareRuns {
        samples = s.GetFrames();
        mask.assign(samples.size() / 384 * 384, 1);
        return [&, runs]() {
          std::vector<Ort::Value> in;
          in.push_back(Tensor(&samples, {1, static_cast<int64_t>(samples.size())}));
          Ort::Value encoder_out = std::move(enc.Run(in)[0]);
          std::vector<Ort::Value> cache;
          const std::array<int64_t, 4> empty = {1, 8, 0, 36};
          for (int32_t i = 0; i < kEntries; ++i) {
            cache.push_back(Ort::Value::CreateTensor<float>(allocator, empty.data(), 4));
          }
          for (int32_t i = 0; i < runs; ++i) {
            use_cache[0] = i > 0;
            in.clear();
            in.push_back(Tensor(&mask, {1, static_cast<int64_t>(mask.size())}));
            in.push_back(Tensor(&token, {1, 1}));
            in.push_back(trelvo::View(&encoder_out));
            for (Ort::Value &v : Views(&cache)) in.push_back(std::move(v));
            in.push_back(Ort::Value::CreateTensor(Cpu(), use_cache.data(), 1,
                                                  std::array<int64_t, 1>{1}.data(), 1));
            std::vector<Ort::Value> out = dec.Run(in);
            for (int32_t k = 0; k < kEntries; ++k) {
              if (i == 0 || k % 4 < 2) cache[k] = std::move(out[k + 1]);
            }
          }
        };
      });
}

void BM_FireRedAsr(benchmark::State &state) {
  const auto threads = static_cast<int32_t>(state.range(0));
  trelvo::OfflineRecognizerConfig config;
  config.model_config.num_threads = threads;
  config.model_config.tokens = kDir + "fire-red-asr-tokens.txt";
  auto &m = config.model_config.fire_red_asr;
  m.encoder = kDir + "fire-red-asr-encoder.onnx";
  m.decoder = kDir + "fire-red-asr-decoder.onnx";
  ModelSession enc(m.encoder, threads, "cpu", false);
  ModelSession dec(m.decoder, threads, "cpu", false);
  std::vector<float> features, self_k, self_v;
  std::vector<int64_t> length = {0}, token = {5}, offset = {0};
  constexpr int64_t kLayers = 16, kHeads = 20, kHeadDim = 64, kMaxLen = 448;
  int64_t cache_length = 0;
  Measure(
      state, config, [](int32_t tokens) { return tokens; },
      [&](const trelvo::OfflineStream &s, int32_t runs) -> BareRuns {
        features = s.GetFrames();
        for (float &x : features) x = (x - 10.0f) * 0.2f;
        length[0] = static_cast<int64_t>(features.size() / 80);
        cache_length = std::min<int64_t>(runs + 4, kMaxLen);
        self_k.assign(kLayers * cache_length * kHeads * kHeadDim, 0.0f);
        self_v = self_k;
        return [&, runs]() {
          std::vector<Ort::Value> in;
          in.push_back(Tensor(&features, {1, length[0], 80}));
          in.push_back(Tensor(&length, {1}));
          std::vector<Ort::Value> cross = enc.Run(in);
          const std::vector<int64_t> shape = {kLayers, 1, cache_length, kHeads, kHeadDim};
          Ort::Value k = Tensor(&self_k, shape), v = Tensor(&self_v, shape);
          for (int32_t i = 0; i < runs; ++i) {
            offset[0] = i;
            in.clear();
            in.push_back(Tensor(&token, {1, 1}));
            in.push_back(std::move(k));
            in.push_back(std::move(v));
            in.push_back(trelvo::View(&cross[0]));
            in.push_back(trelvo::View(&cross[1]));
            in.push_back(Tensor(&offset, {1}));
            std::vector<Ort::Value> out = dec.Run(in);
            k = std::move(out[1]);
            v = std::move(out[2]);
          }
        };
      });
}

// Medians of five iterations after one to warm up: on a machine shared with other work a
// few slow iterations would otherwise decide the share.
BENCHMARK(BM_MoonshineV1)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoonshineV2)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FireRedAsr)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
