// Cost of everything the NeMo transducer recognizer does around its networks: a model of
// realistic size (about 19.5 million encoder weights, a two-layer prediction network of
// 640, 1025 tokens; plain and TDT) decodes one minute of audio (four streams of 15 s, one
// padded batch) with greedy search and with modified beam search of 4 paths, on 1 and 4
// threads. Each iteration times the whole DecodeStreams call and the part of it spent
// inside ONNX Runtime runs of the three networks; the counters give both, the share
// outside (targets: under 5% for greedy search, under 15% for the beam search), the
// real-time factor and the number of tokens.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench-utils.h"
#include "benchmark/benchmark.h"
#include "csrc/offline-recognizer-transducer-nemo-impl.h"

namespace {

const std::string kDir = std::string(TRELVO_TEST_MODELS_DIR) + "/nemo-transducer-bench-models/";
constexpr int32_t kRate = 16000;
constexpr int32_t kStreams = 4;
constexpr float kSecondsPerStream = 15;

// Arguments: TDT model (0 or 1), modified beam search (0 or 1), threads.
void BM_NeMoTransducerDecodeStreams(benchmark::State &state) {
  const bool tdt = state.range(0) != 0;
  const bool beam = state.range(1) != 0;
  const auto threads = static_cast<int32_t>(state.range(2));
  trelvo::OfflineRecognizerConfig config;
  config.model_config.transducer.encoder_filename =
      kDir + (tdt ? "tdt-encoder.onnx" : "encoder.onnx");
  config.model_config.transducer.decoder_filename = kDir + "decoder.onnx";
  config.model_config.transducer.joiner_filename = kDir + (tdt ? "tdt-joiner.onnx" : "joiner.onnx");
  config.model_config.tokens = kDir + "tokens.txt";
  config.model_config.num_threads = threads;
  config.decoding_method = beam ? "modified_beam_search" : "greedy_search";
  config.max_active_paths = 4;
  const trelvo::OfflineRecognizerTransducerNeMoImpl recognizer(config);

  std::vector<std::unique_ptr<trelvo::OfflineStream>> streams;
  std::vector<trelvo::OfflineStream *> ptrs;
  for (int32_t i = 0; i < kStreams; ++i) {
    const std::vector<float> audio = trelvo::bench::NoisyTone(i, kSecondsPerStream, kRate);
    streams.push_back(recognizer.CreateStream());
    streams.back()->AcceptWaveform(kRate, audio.data(), static_cast<int32_t>(audio.size()));
    ptrs.push_back(streams.back().get());
  }
  trelvo::bench::MeasureDecode(
      state, [&] { recognizer.DecodeStreams(ptrs.data(), kStreams); },
      kStreams * kSecondsPerStream);
  size_t tokens = 0;
  for (const auto *s : ptrs) tokens += s->GetResult().tokens.size();
  state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_NeMoTransducerDecodeStreams)
    ->ArgNames({"tdt", "beam", "threads"})
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 4}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
