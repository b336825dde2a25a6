// trelvo-offline: transcribes wave files with a pre-trained non-streaming ONNX speech model
// and prints one JSON object per file on standard output.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "csrc/log.h"
#include "csrc/offline-recognizer.h"
#include "csrc/parse-options.h"
#include "csrc/wave-reader.h"

namespace {

// Shown by PrintUsage on argument errors and for --help. The tests expect its title line and the
// heading of example (1) to appear.
constexpr char kUsage[] = R"(
Speech recognition using non-streaming models with trelvo.

(1) Transducer from dunmore

See https://trelvo.example.org/models/transducer.html

  trelvo-offline \
    --tokens=/path/to/tokens.txt \
    --encoder=/path/to/encoder.onnx \
    --decoder=/path/to/decoder.onnx \
    --joiner=/path/to/joiner.onnx \
    --num-threads=1 \
    --decoding-method=greedy_search \
    /path/to/foo.wav [bar.wav foobar.wav ...]

(2) Paraformer from FunASR

See https://trelvo.example.org/models/paraformer.html

  trelvo-offline \
    --tokens=/path/to/tokens.txt \
    --paraformer=/path/to/model.onnx \
    --num-threads=1 \
    --decoding-method=greedy_search \
    /path/to/foo.wav [bar.wav foobar.wav ...]

(3) Moonshine models

See https://trelvo.example.org/models/moonshine.html

  trelvo-offline \
    --moonshine-preprocessor=/path/to/preprocess.onnx \
    --moonshine-encoder=/path/to/encode.onnx \
    --moonshine-uncached-decoder=/path/to/uncached_decode.onnx \
    --moonshine-cached-decoder=/path/to/cached_decode.onnx \
    --tokens=/path/to/tokens.txt \
    --num-threads=1 \
    /path/to/foo.wav [bar.wav foobar.wav ...]

(4) Whisper models

See https://trelvo.example.org/models/whisper.html

  trelvo-offline \
    --whisper-encoder=./tiny.en-encoder.onnx \
    --whisper-decoder=./tiny.en-decoder.onnx \
    --tokens=./tiny.en-tokens.txt \
    --num-threads=1 \
    /path/to/foo.wav [bar.wav foobar.wav ...]

(5) NeMo CTC models

See https://trelvo.example.org/models/nemo-ctc.html

  trelvo-offline \
    --tokens=./nemo-ctc-en-medium/tokens.txt \
    --nemo-ctc-model=./nemo-ctc-en-medium/model.onnx \
    --num-threads=2 \
    --decoding-method=greedy_search \
    --debug=false \
    ./nemo-ctc-en-medium/test_wavs/0.wav \
    ./nemo-ctc-en-medium/test_wavs/1.wav \
    ./nemo-ctc-en-medium/test_wavs/8k.wav

(6) TDNN CTC model for the yesno recipe from dunmore

See https://trelvo.example.org/models/yesno.html

  trelvo-offline \
    --sample-rate=8000 \
    --feat-dim=23 \
    --tokens=./tdnn-yesno/tokens.txt \
    --tdnn-model=./tdnn-yesno/model-epoch-14-avg-2.onnx \
    ./tdnn-yesno/test_wavs/0_0_0_1_0_0_0_1.wav \
    ./tdnn-yesno/test_wavs/0_0_1_0_0_0_1_0.wav

(7) FunASR-nano models

See https://trelvo.example.org/models/funasr-nano.html

  trelvo-offline \
    --funasr-nano-encoder-adaptor=/path/to/encoder_adaptor.onnx \
    --funasr-nano-llm=/path/to/llm.onnx \
    --funasr-nano-tokenizer=/path/to/tokenizer \
    --funasr-nano-embedding=/path/to/embedding.onnx \
    /path/to/foo.wav [bar.wav foobar.wav ...]

Note: It supports decoding multiple files in batches

foo.wav should be of single channel, 16-bit PCM encoded wave file; its
sampling rate can be arbitrary and does not need to be 16kHz.

Please refer to
https://trelvo.example.org/models/index.html
for a list of pre-trained models to download.
)";

using Clock = std::chrono::steady_clock;

// Seconds between two clock readings, counted in whole milliseconds.
float SecondsBetween(Clock::time_point begin, Clock::time_point end) {
  // The difference is truncated to whole milliseconds before conversion. For example, 1234.9 ms
  // becomes 1.234 s.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - begin).count();
  return static_cast<float>(ms / 1000.);
}

// All files are read and fed to their streams first, then decoded together in one batch, then
// printed in argument order. Any read, rate, size or feed failure returns -1 before decoding
// starts.
int Run(int argc, char *argv[]) {
  trelvo::ParseOptions po(kUsage);
  trelvo::OfflineRecognizerConfig config;
  config.Register(&po);
  // length-reward is registered next to the config rather than inside it. It stays a string, is
  // passed to each stream unchanged, and is skipped when empty.
  std::string length_reward;
  po.Register("length-reward", &length_reward,
              "Per-token reward for modified_beam_search with NeMo TDT models. It is passed to "
              "each stream via SetOption(\"length_reward\", ...) as given. Empty (the default) "
              "leaves it unset.");
  po.Read(argc, argv);

  // The argument count is checked before the config is printed or validated, and FlushAndExit(1)
  // gives status 1 instead of the -1 used by later failures.
  if (po.NumArgs() < 1) {
    std::fprintf(stderr, "Error: Please provide at least 1 wave file.\n\n");
    po.PrintUsage();
    trelvo::FlushAndExit(1);
  }

  // The config goes to stderr so that stdout carries only the JSON results.
  std::fprintf(stderr, "%s\n", config.ToString().c_str());
  if (!config.Validate()) {
    std::fprintf(stderr, "Errors in config!\n");
    return -1;
  }

  std::fprintf(stderr, "Creating recognizer ...\n");
  const auto build_begin = Clock::now();
  // Timed on its own. An exception thrown while loading models escapes Run and is handled by
  // RunCatchingExceptions.
  trelvo::OfflineRecognizer recognizer(config);
  const auto build_end = Clock::now();
  std::fprintf(stderr, "recognizer created in %.3f s\n", SecondsBetween(build_begin, build_end));

  std::fprintf(stderr, "Started\n");
  const auto begin = Clock::now();

  // streams owns the streams. stream_ptrs holds the same streams in the same order for
  // DecodeStreams, so streams[i - 1] belongs to argument i.
  std::vector<std::unique_ptr<trelvo::OfflineStream>> streams;
  std::vector<trelvo::OfflineStream *> stream_ptrs;
  float duration = 0;
  for (int i = 1; i <= po.NumArgs(); ++i) {
    const std::string wav_filename = po.GetArg(i);
    int32_t sampling_rate = -1;
    bool is_ok = false;
    const std::vector<float> samples = trelvo::ReadWave(wav_filename, &sampling_rate, &is_ok);
    if (!is_ok) {
      std::fprintf(stderr, "Failed to read '%s'\n", wav_filename.c_str());
      return -1;
    }
    // This lower bound is checked first; AcceptWaveform can still reject a rate, and the catch
    // below handles that.
    if (sampling_rate < trelvo::kMinSampleRate) {
      std::fprintf(stderr, "Unsupported sample rate %d Hz in '%s': the lowest is %d Hz\n",
                   sampling_rate, wav_filename.c_str(), trelvo::kMinSampleRate);
      return -1;
    }
    // The stream takes the samples in one call with an int32 count: a longer file is
    // refused rather than cut to what the count would wrap to.
    if (!trelvo::FitsOneStream(samples.size(), wav_filename)) return -1;
    // Audio time is summed over all files. For example, files of 3 s and 5 s give 8 s.
    duration += static_cast<float>(samples.size()) / static_cast<float>(sampling_rate);

    auto s = recognizer.CreateStream();
    // The option is set on each stream before it takes any samples.
    if (!length_reward.empty()) s->SetOption("length_reward", length_reward);
    // Only feeding is guarded here, so a failure is reported with the file name and rate instead
    // of the generic exception log line.
    try {
      s->AcceptWaveform(sampling_rate, samples.data(), static_cast<int32_t>(samples.size()));
    } catch (const std::exception &e) {
      // Rates whose resampling filters would not fit in memory, for example.
      std::fprintf(stderr, "Cannot use the samples of '%s' (%d Hz): %s\n", wav_filename.c_str(),
                   sampling_rate, e.what());
      return -1;
    }
    stream_ptrs.push_back(s.get());
    streams.push_back(std::move(s));
  }

  // A single batched call decodes every stream.
  recognizer.DecodeStreams(stream_ptrs.data(), static_cast<int32_t>(stream_ptrs.size()));
  // The timer stops before results are printed. Its start came before the files were read, so
  // reading and feeding are counted in the elapsed time.
  const auto end = Clock::now();
  std::fprintf(stderr, "Done!\n\n");

  // JSON goes to stdout, while file names and separators go to stderr. This lets stdout be parsed
  // one object per line.
  for (int i = 1; i <= po.NumArgs(); ++i) {
    std::fprintf(stderr, "%s\n", po.GetArg(i).c_str());
    std::fprintf(stdout, "%s\n", streams[i - 1]->GetResult().AsJsonString().c_str());
    std::fprintf(stderr, "----\n");
  }

  const float elapsed = SecondsBetween(begin, end);
  std::fprintf(stderr, "num threads: %d\n", config.model_config.num_threads);
  std::fprintf(stderr, "decoding method: %s\n", config.decoding_method.c_str());
  if (config.decoding_method == "modified_beam_search") {
    std::fprintf(stderr, "max active paths: %d\n", config.max_active_paths);
  }
  // For example, 2 s of elapsed time over 8 s of audio gives an RTF of 0.25.
  const float rtf = elapsed / duration;
  std::fprintf(stderr, "Elapsed seconds: %.3f s\n", elapsed);
  std::fprintf(stderr, "Real time factor (RTF): %.3f / %.3f = %.3f\n", elapsed, duration, rtf);
  return 0;
}

}  // namespace

// RunCatchingExceptions runs Run and returns its status as the exit status. The tests see a -1
// from Run as 255.
int main(int argc, char *argv[]) { return trelvo::RunCatchingExceptions(Run, argc, argv); }
