// Speed of the decoding-graph search on a CTC topology (every token reachable from
// every token) with random, peaked log-probabilities: frames decoded per second.
#include <cmath>
#include <random>
#include <vector>

#include "benchmark/benchmark.h"
#include "fst/vector-fst.h"
#include "vorn-decoder/csrc/decodable-ctc.h"
#include "vorn-decoder/csrc/faster-decoder.h"

namespace {

fst::StdVectorFst CtcTopology(int num_tokens) {
  fst::StdVectorFst graph;
  for (int s = 0; s <= num_tokens; ++s) graph.SetFinal(graph.AddState(), 0);
  graph.SetStart(0);
  for (int from = 0; from <= num_tokens; ++from) {
    graph.AddArc(from, fst::StdArc(1, 0, 0, 0));  // blank
    for (int t = 1; t <= num_tokens; ++t) {
      graph.AddArc(from, fst::StdArc(t + 1, t == from ? 0 : t + 1, 0, t));
    }
  }
  return graph;
}

// Log-softmax rows whose winner (blank half the time) is ahead by about 15, as in the
// output of a trained model.
std::vector<float> PeakedScores(int frames, int vocab) {
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0F, 1.0F);
  std::uniform_int_distribution<int> pick(1, vocab - 1);
  std::vector<float> scores(static_cast<std::size_t>(frames) * vocab);
  for (int t = 0; t < frames; ++t) {
    float *row = &scores[static_cast<std::size_t>(t) * vocab];
    const int winner = (t % 2 == 0) ? 0 : pick(rng);
    float sum = 0;
    for (int k = 0; k < vocab; ++k) {
      row[k] = noise(rng) + (k == winner ? 15.0F : 0.0F);
      sum += std::exp(row[k]);
    }
    for (int k = 0; k < vocab; ++k) row[k] -= std::log(sum);
  }
  return scores;
}

void BM_FasterDecoderCtcTopology(benchmark::State &state) {
  const int vocab = static_cast<int>(state.range(0));
  const int frames = 500;
  const fst::StdVectorFst graph = CtcTopology(vocab - 1);
  const std::vector<float> scores = PeakedScores(frames, vocab);
  vorndecoder::SearchOptions opts;
  opts.max_active = 3000;
  vorndecoder::FasterDecoder decoder(graph, opts);
  for (auto _ : state) {
    vorndecoder::DecodableCtc decodable(scores.data(), frames, vocab);
    decoder.Decode(&decodable);
    benchmark::DoNotOptimize(decoder.AnyFinalActive());
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_FasterDecoderCtcTopology)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
