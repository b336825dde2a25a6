// Cost of everything the transducer recognizer does around its networks: a stateless
// transducer of about 20 million encoder weights (512-dim joiner, vocabulary 500)
// decodes one minute of audio (four streams of 15 s, one padded batch) by greedy search
// and by modified beam search with 4 paths. Each iteration times the whole DecodeStreams
// call and the part of it spent inside ONNX Runtime; the counters give both, the share
// outside (targets: under 5% greedy, under 15% beam) and the real-time factor, with the
// decoder and joiner runs per encoder frame and the tokens per frame of the same work
// done once step by step (feature batch, encoder, search).
// BM_TransducerBeamLongWave: one wave of 60 s and one of 600 s decoded by modified beam
// search with 4 paths at one thread; the decoding CPU per audio second of the long wave
// over that of the short one, divided by the same ratio of the time inside the network
// runs (whose own cost per second grows with length too): the search's own growth with
// the path length (target: at most 1.10).
// BM_TransducerLoading: trelvo-offline on a 1 s wave, run as a user runs it, without
// --model-type (the type is read from the encoder's metadata) against with it: the ratio
// of whole-process CPU (target: at most 1.10).
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench-utils.h"
#include "benchmark/benchmark.h"
#include "csrc/offline-recognizer-transducer-common.h"
#include "csrc/offline-recognizer.h"
#include "csrc/offline-transducer-greedy-search-decoder.h"
#include "csrc/offline-transducer-model.h"
#include "csrc/offline-transducer-modified-beam-search-decoder.h"
#include "testing/test-utils.h"

namespace {

const std::string kDir = std::string(TRELVO_TEST_MODELS_DIR) + "/transducer-bench-model/";
constexpr int32_t kRate = 16000;
constexpr int32_t kStreams = 4;
constexpr float kSecondsPerStream = 15;
constexpr float kPaddingValue = -23.02585f;

trelvo::OfflineRecognizerConfig Config(const std::string &method, int32_t threads) {
  trelvo::OfflineRecognizerConfig config;
  config.model_config.transducer.encoder_filename = kDir + "encoder.onnx";
  config.model_config.transducer.decoder_filename = kDir + "decoder.onnx";
  config.model_config.transducer.joiner_filename = kDir + "joiner.onnx";
  config.model_config.tokens = kDir + "tokens.txt";
  config.model_config.num_threads = threads;
  config.decoding_method = method;
  config.max_active_paths = 4;
  return config;
}

// The recognizer's work step by step: feature batch, encoder, search. Returns the number
// of tokens emitted.
size_t DecodeStepByStep(trelvo::OfflineTransducerModel *model,
                        trelvo::OfflineTransducerDecoder *decoder, trelvo::OfflineStream **ss) {
  trelvo::FeatureBatch batch =
      trelvo::BatchFeatures(ss, kStreams, kPaddingValue, model->Allocator());
  auto [encoder_out, encoder_out_length] =
      model->RunEncoder(std::move(batch.features), std::move(batch.lengths));
  size_t tokens = 0;
  for (const auto &r :
       decoder->Decode(std::move(encoder_out), std::move(encoder_out_length), ss, kStreams)) {
    tokens += r.tokens.size();
  }
  return tokens;
}

void BM_TransducerDecodeStreams(benchmark::State &state, const std::string &method) {
  const trelvo::OfflineRecognizerConfig config =
      Config(method, static_cast<int32_t>(state.range(0)));
  const trelvo::OfflineRecognizer recognizer(config);

  trelvo::bench::Streams streams =
      trelvo::bench::MakeStreams(recognizer, kStreams, kRate, kSecondsPerStream);
  std::vector<trelvo::OfflineStream *> &ptrs = streams.ptrs;

  // The runs of each network, counted once on a model of the same files.
  trelvo::OfflineTransducerModel model(config.model_config);
  std::unique_ptr<trelvo::OfflineTransducerDecoder> decoder;
  if (method == "greedy_search") {
    decoder = std::make_unique<trelvo::OfflineTransducerGreedySearchDecoder>(&model, -1, 0.0f);
  } else {
    decoder = std::make_unique<trelvo::OfflineTransducerModifiedBeamSearchDecoder>(
        &model, nullptr, config.max_active_paths, 0.5f, -1, 0.0f);
  }
  const size_t tokens = DecodeStepByStep(&model, decoder.get(), ptrs.data());
  // Encoder frames of the longest stream (the encoder keeps every fourth feature frame):
  // one search step each.
  int32_t feature_frames = 0;
  for (const auto *s : ptrs) feature_frames = std::max(feature_frames, s->NumFrames());
  const double steps = (feature_frames + 3) / 4;
  state.counters["decoder_runs_per_frame"] = static_cast<double>(model.DecoderStats().runs) / steps;
  state.counters["joiner_runs_per_frame"] = static_cast<double>(model.JoinerStats().runs) / steps;
  state.counters["tokens_per_frame"] = static_cast<double>(tokens) / (kStreams * steps);

  trelvo::bench::MeasureDecode(
      state, [&] { recognizer.DecodeStreams(ptrs.data(), kStreams); },
      kStreams * kSecondsPerStream);
}

BENCHMARK_CAPTURE(BM_TransducerDecodeStreams, greedy, std::string("greedy_search"))
    ->Apply(trelvo::bench::DecodeSettings);
BENCHMARK_CAPTURE(BM_TransducerDecodeStreams, beam4, std::string("modified_beam_search"))
    ->Apply(trelvo::bench::DecodeSettings);

// CPU seconds of the finished child processes so far.
double ChildrenCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Decoding CPU and time inside the network runs, per audio second, of one stream.
struct PerSecond {
  double cpu = 0;
  double onnx = 0;
};

PerSecond DecodeOneStream(const trelvo::OfflineRecognizer &recognizer, float seconds) {
  trelvo::bench::Streams s = trelvo::bench::MakeStreams(recognizer, 1, kRate, seconds);
  const double cpu0 = trelvo::bench::ProcessCpuSeconds();
  const trelvo::bench::Timing t =
      trelvo::bench::TimeCall([&] { recognizer.DecodeStreams(s.ptrs.data(), 1); });
  return {(trelvo::bench::ProcessCpuSeconds() - cpu0) / seconds, t.onnx_seconds / seconds};
}

void BM_TransducerBeamLongWave(benchmark::State &state) {
  const trelvo::OfflineRecognizer recognizer(Config("modified_beam_search", 1));
  std::vector<double> cpu_ratio, onnx_ratio, growth;
  for (auto _ : state) {
    const PerSecond short_wave = DecodeOneStream(recognizer, 60);
    const PerSecond long_wave = DecodeOneStream(recognizer, 600);
    cpu_ratio.push_back(long_wave.cpu / short_wave.cpu);
    onnx_ratio.push_back(long_wave.onnx / short_wave.onnx);
    growth.push_back(cpu_ratio.back() / onnx_ratio.back());
  }
  state.counters["cpu_600_over_60"] = trelvo::bench::Median(&cpu_ratio);
  state.counters["onnx_600_over_60"] = trelvo::bench::Median(&onnx_ratio);
  state.counters["growth"] = trelvo::bench::Median(&growth);
  trelvo::bench::ReportLoad(state);
}
BENCHMARK(BM_TransducerBeamLongWave)->Iterations(3)->Unit(benchmark::kSecond);

// Whole-process CPU seconds of trelvo-offline on `wave` with the bench model at one
// thread, with `extra` options.
double ProgramCpu(const std::string &wave, const std::vector<std::string> &extra) {
  std::vector<std::string> args = {
      "--tokens=" + kDir + "tokens.txt", "--encoder=" + kDir + "encoder.onnx",
      "--decoder=" + kDir + "decoder.onnx", "--joiner=" + kDir + "joiner.onnx", "--num-threads=1"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(wave);
  const double cpu0 = ChildrenCpuSeconds();
  if (trelvo::testing::RunProgram(TRELVO_OFFLINE_BIN, args).exit_status != 0) std::abort();
  return ChildrenCpuSeconds() - cpu0;
}

void BM_TransducerLoading(benchmark::State &state) {
  const trelvo::testing::TempDir dir;
  const std::string wave = dir.File("one-second.wav");
  trelvo::testing::WriteWave16(wave, kRate,
                               trelvo::testing::ToInt16(trelvo::bench::NoisyTone(0, 1, kRate)));
  std::vector<double> without, with, ratio;
  for (auto _ : state) {
    without.push_back(ProgramCpu(wave, {}));
    with.push_back(ProgramCpu(wave, {"--model-type=transducer"}));
    ratio.push_back(without.back() / with.back());
  }
  state.counters["cpu_s_without_type"] = trelvo::bench::Median(&without);
  state.counters["cpu_s_with_type"] = trelvo::bench::Median(&with);
  state.counters["without_over_with"] = trelvo::bench::Median(&ratio);
  trelvo::bench::ReportLoad(state);
}
BENCHMARK(BM_TransducerLoading)->Iterations(9)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
