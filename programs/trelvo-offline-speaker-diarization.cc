// trelvo-offline-speaker-diarization: finds who spoke when in one wave file and prints one
// line per speaker turn.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "csrc/log.h"
#include "csrc/offline-speaker-diarization.h"
#include "csrc/parse-options.h"
#include "csrc/wave-reader.h"

namespace {

// Usage text handed to ParseOptions; PrintUsage shows it when the config fails validation or when
// the count of positional arguments is wrong.
const char kUsage[] = R"usage(
Offline/Non-streaming speaker diarization with trelvo
Usage example:

Step 1: Download a speaker segmentation model

Fetch a pyannote segmentation 3.0 package from the release page of speaker segmentation
models and unpack it, for instance:

  tar xvf trelvo-pyannote-segmentation-3-0.tar.bz2

It holds ./trelvo-pyannote-segmentation-3-0/model.onnx

Step 2: Download a speaker embedding extractor model

Fetch a speaker embedding model from the release page of speaker recognition models,
for instance the 3D-Speaker ERes2Net base model:

  3dspeaker_speech_eres2net_base_sv_zh-cn_3dspeaker_16k.onnx

Step 3. Download test wave files

Fetch the four-speaker test file of the release page of speaker segmentation models:

  0-four-speakers-zh.wav

Step 4. Build trelvo

  bash scripts/build.sh release

Step 5. Run it

  ./bin/trelvo-offline-speaker-diarization \
    --clustering.num-clusters=4 \
    --segmentation.pyannote-model=./trelvo-pyannote-segmentation-3-0/model.onnx \
    --embedding.model=./3dspeaker_speech_eres2net_base_sv_zh-cn_3dspeaker_16k.onnx \
    ./0-four-speakers-zh.wav

Since we know that there are four speakers in the test wave file, we use
--clustering.num-clusters=4 in the above example.

If you don't know the number of speakers in the test wave file, please use
--clustering.cluster-threshold=0.90 instead:

  ./bin/trelvo-offline-speaker-diarization \
    --clustering.cluster-threshold=0.90 \
    --segmentation.pyannote-model=./trelvo-pyannote-segmentation-3-0/model.onnx \
    --embedding.model=./3dspeaker_speech_eres2net_base_sv_zh-cn_3dspeaker_16k.onnx \
    ./0-four-speakers-zh.wav

A larger threshold leads to fewer clusters, i.e., fewer speakers.
A smaller threshold leads to more clusters, i.e., more speakers.
)usage";

// Prints the share of work done to stderr as a percentage. For example, processed 3 of total 12
// gives 100.0 * 3 / 12 = 25.00%. The extra argument is ignored, and the callback always returns 0.
int32_t ProgressCallback(int32_t processed, int32_t total, void * /*arg*/) {
  const float progress = static_cast<float>(100.0 * processed / total);
  std::fprintf(stderr, "progress %.2f%%\n", progress);
  return 0;
}

// The steps run in order: parse options, print and validate the config, require exactly one wave
// file, build the diarizer, read the file and check its rate, then run Process and print the
// turns. Each failure returns -1 before any later step runs.
int Run(int argc, char *argv[]) {
  trelvo::OfflineSpeakerDiarizationConfig config;
  trelvo::ParseOptions po(kUsage);
  config.Register(&po);
  po.Read(argc, argv);

  // The config is printed before validation, so the values that were refused appear right above
  // the error.
  std::cout << config.ToString() << "\n";
  if (!config.Validate()) {
    po.PrintUsage();
    std::cerr << "Errors in config!\n";
    return -1;
  }
  if (po.NumArgs() != 1) {
    std::cerr << "Error: Please provide exactly 1 wave file.\n\n";
    po.PrintUsage();
    return -1;
  }

  // The diarizer is built before the timer starts, so model loading is left out of the elapsed
  // time. Reading the wave file is counted.
  const trelvo::OfflineSpeakerDiarization diarizer(config);

  std::cout << "Started\n";
  const auto begin = std::chrono::steady_clock::now();

  const std::string wave_filename = po.GetArg(1);
  int32_t sample_rate = -1;
  bool is_ok = false;
  const std::vector<float> samples = trelvo::ReadWave(wave_filename, &sample_rate, &is_ok);
  if (!is_ok) {
    std::cerr << "Failed to read " << wave_filename << "\n";
    return -1;
  }
  // The rate must equal the diarizer's rate exactly. Nothing here resamples.
  if (sample_rate != diarizer.SampleRate()) {
    std::cerr << "Expect sample rate " << diarizer.SampleRate() << ". Given: " << sample_rate
              << "\n";
    return -1;
  }
  // A segmentation model of a rate this low would have every window resampled a
  // thousandfold for the embedding model.
  if (sample_rate < trelvo::kMinSampleRate) {
    std::cerr << "Unsupported sample rate " << sample_rate << " Hz in '" << wave_filename
              << "': the lowest is " << trelvo::kMinSampleRate << " Hz\n";
    return -1;
  }

  // Seconds of audio, used as the RTF denominator. For example, 160000 samples at 16000 Hz give 10
  // s.
  const float duration = static_cast<float>(samples.size()) / sample_rate;
  const trelvo::OfflineSpeakerDiarizationResult result = diarizer.Process(
      samples.data(), static_cast<int32_t>(samples.size()), ProgressCallback, nullptr);
  // Turns are printed in start-time order. The compute_confidence flag is passed to ToString,
  // which controls that part of each line.
  for (const auto &segment : result.SortByStartTime()) {
    std::cout << segment.ToString(config.clustering.compute_confidence) << "\n";
  }

  const auto end = std::chrono::steady_clock::now();
  // Elapsed time is taken in whole milliseconds. For example, 2500 ms gives 2.5 s, and with 10 s
  // of audio the RTF is 2.5 / 10 = 0.25.
  const float elapsed_seconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(end - begin).count() / 1000.0f;
  std::fprintf(stderr, "Duration : %.3f s\n", duration);
  std::fprintf(stderr, "Elapsed seconds: %.3f s\n", elapsed_seconds);
  std::fprintf(stderr, "Real time factor (RTF): %.3f / %.3f = %.3f\n", elapsed_seconds, duration,
               elapsed_seconds / duration);
  return 0;
}

}  // namespace

// RunCatchingExceptions runs Run and returns its status as the process exit status.
int main(int argc, char *argv[]) { return trelvo::RunCatchingExceptions(Run, argc, argv); }
