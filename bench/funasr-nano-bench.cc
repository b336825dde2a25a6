// Cost of everything the FunASR-nano recognizer does around its three networks: 30 s of
// audio decoded with networks of realistic width (language model of width 1024 with a
// vocabulary of 151936, two layers, a cache of 1024 positions), 128 new tokens (the
// adaptor once, the embedding of the prompt, the prefill, then per token one embedding
// and one language-model step). Each iteration times the whole DecodeStreams call and
// the part of it spent inside ONNX Runtime; the counters give both, the share outside
// (target: under 5%) and the real-time factor, for 1 and 4 threads.
//
// Also the tokenizer on one long word (a hotword list without separators) of 21 and 90
// KB: seconds per KB that stay flat from one length to the other mean merging in time
// near-linear in the word's length.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench-utils.h"
#include "benchmark/benchmark.h"
#include "csrc/funasr-nano-tokenizer.h"
#include "csrc/offline-recognizer.h"

namespace {

const std::string kDir = std::string(TRELVO_TEST_MODELS_DIR) + "/funasr-nano-bench-models/";
const std::string kTokenizer =
    std::string(TRELVO_TEST_MODELS_DIR) + "/funasr-nano-test-models/tokenizer";
constexpr int32_t kRate = 16000;
constexpr float kSeconds = 30;
constexpr int32_t kNewTokens = 128;

void BM_FunASRNanoDecodeStreams(benchmark::State &state) {
  trelvo::OfflineRecognizerConfig config;
  auto &f = config.model_config.funasr_nano;
  f.encoder_adaptor = kDir + "adaptor.onnx";
  f.llm = kDir + "llm.onnx";
  f.embedding = kDir + "embedding.onnx";
  f.tokenizer = kTokenizer;
  f.max_new_tokens = kNewTokens;
  config.model_config.num_threads = static_cast<int32_t>(state.range(0));
  const trelvo::OfflineRecognizer recognizer(config);

  const std::vector<float> audio = trelvo::bench::NoisyTone(1, kSeconds, kRate);
  std::unique_ptr<trelvo::OfflineStream> stream = recognizer.CreateStream();
  stream->AcceptWaveform(kRate, audio.data(), static_cast<int32_t>(audio.size()));
  trelvo::OfflineStream *ptr = stream.get();
  trelvo::bench::MeasureDecode(
      state, [&] { recognizer.DecodeStreams(&ptr, 1); }, kSeconds);
  state.counters["tokens"] = static_cast<double>(stream->GetResult().tokens.size());
}
BENCHMARK(BM_FunASRNanoDecodeStreams)
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);

// Characters that the test vocabulary merges byte by byte into one token each.
constexpr char kMergedCharacters[] = "语音转写成中文英不进行";

void BM_FunASRNanoEncodeLongWord(benchmark::State &state) {
  const auto bytes = static_cast<size_t>(state.range(0)) * 1024;
  std::string word;
  while (word.size() < bytes) word += kMergedCharacters;
  size_t ids = 0;
  for (auto _ : state) {
    // A fresh tokenizer each time: a second encoding of the word would come from its cache.
    state.PauseTiming();
    trelvo::FunASRNanoTokenizer tokenizer;
    tokenizer.Init(kTokenizer);
    state.ResumeTiming();
    ids = tokenizer.Encode(word).size();
  }
  state.counters["ids"] = static_cast<double>(ids);
  state.counters["seconds_per_KB"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FunASRNanoEncodeLongWord)->Arg(21)->Arg(90)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
