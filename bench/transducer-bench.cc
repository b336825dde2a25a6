// Cost of everything the transducer recognizer does around its networks: a stateless
// transducer of about 20 million encoder weights (512-dim joiner, vocabulary 500)
// decodes one minute of audio (four streams of 15 s, one padded batch) by greedy search
// and by modified beam search with 4 paths. Each iteration times the whole DecodeStreams
// call and the part of it spent inside ONNX Runtime; the counters give both, the share
// outside (targets: under 5% greedy, under 15% beam) and the real-time factor, with the
// decoder and joiner runs per encoder frame and the tokens per frame of the same work
// done once step by step (feature batch, encoder, search).
#include <algorithm>
#include <cstdint>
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

}  // namespace

BENCHMARK_MAIN();
