/*
 * End-to-end tests of the diarizer on synthetic audio. Sine tones in separate frequency bands
 * stand for speakers, and they are run through small segmentation and embedding models under
 * TRELVO_TEST_MODELS_DIR. The tests check the sorted segment text, every progress callback call,
 * the log lines on stderr, and fatal exits for models that cannot be used.
 */
#include "csrc/offline-speaker-diarization.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr int32_t kRate = 16000;
constexpr int32_t kWindow = 32000;  // the test segmentation model's window
// 0.1 × 32000 = 3200 samples between window starts.
constexpr int32_t kShift = 3200;    // at the default ratio 0.1

std::string Model(const std::string &name) {
  return std::string(TRELVO_TEST_MODELS_DIR) + "/diarization-test-models/" + name;
}

// The threshold test passes -1 as `num_clusters`; the other tests ask for two clusters.
OfflineSpeakerDiarizationConfig Config(const std::string &embedding = "embedding-wespeaker.onnx",
                                       int32_t num_clusters = 2) {
  OfflineSpeakerDiarizationConfig c;
  c.segmentation.pyannote.model = Model("segmentation.onnx");
  c.embedding.model = Model(embedding);
  c.clustering.num_clusters = num_clusters;
  return c;
}

// Adds a tone of `frequency` Hz from `from` to `to` seconds, faded in and out over 10 ms
// so that its edges do not click into the other bands.
void AddTone(std::vector<float> *x, float frequency, float from, float to) {
  // `to` must not pass the end of `x`, since samples are written without a bounds check.
  const int32_t begin = static_cast<int32_t>(from * kRate);
  const int32_t end = static_cast<int32_t>(to * kRate);
  // 160 samples at 16 kHz. The gain rises linearly from 0 at `begin` to 1 after 160 samples and
  // falls back to 0 at `end`, and the min caps it at 1 in between.
  const int32_t fade = kRate / 100;
  for (int32_t i = begin; i < end; ++i) {
    const float gain =
        std::min({1.0f, static_cast<float>(i - begin) / fade, static_cast<float>(end - i) / fade});
    (*x)[i] += 0.3f * gain * std::sin(2 * static_cast<float>(M_PI) * frequency * i / kRate);
  }
}

std::vector<float> TwoTones() {
  // 8 s of audio: a 400 Hz tone from 0.5 to 3.5 s and a 1400 Hz tone from 4.0 to 7.0 s, with
  // silence before, between and after them.
  std::vector<float> x(8 * kRate);
  AddTone(&x, 400, 0.5f, 3.5f);
  AddTone(&x, 1400, 4.0f, 7.0f);
  return x;
}

std::vector<std::string> Lines(const OfflineSpeakerDiarizationResult &result) {
  std::vector<std::string> lines;
  for (const auto &s : result.SortByStartTime()) lines.push_back(s.ToString(false));
  return lines;
}

struct Progress {
  std::vector<std::pair<int32_t, int32_t>> calls;
};

// `arg` must point to a Progress, which collects every (processed, total) pair. The returned 0 is
// ignored by the pipeline.
OfflineSpeakerDiarizationProgressCallback Recorder() {
  return [](int32_t processed, int32_t total, void *arg) {
    static_cast<Progress *>(arg)->calls.emplace_back(processed, total);
    return 0;
  };
}

TEST(OfflineSpeakerDiarizationTest, TwoTonesAreTwoSpeakers) {
  const OfflineSpeakerDiarization sd(Config());
  EXPECT_EQ(sd.SampleRate(), kRate);
  const std::vector<float> x = TwoTones();
  Progress progress;
  const auto result = sd.Process(x.data(), static_cast<int32_t>(x.size()), Recorder(), &progress);
  // Frame f spans samples [256 f, 256 f + 512) and stands for 0.016 (f + 1) s; a run ends
  // at its first silent frame.
  EXPECT_THAT(Lines(result), ElementsAre("0.496 -- 3.536 speaker_00", "4.000 -- 7.024 speaker_01"));
  // The callback runs once per region, with `processed` counting 1, 2, ... up to the same `total`
  // in every call.
  ASSERT_FALSE(progress.calls.empty());
  const int32_t total = progress.calls.back().second;
  for (size_t i = 0; i < progress.calls.size(); ++i) {
    EXPECT_EQ(progress.calls[i], std::make_pair(static_cast<int32_t>(i) + 1, total));
  }
  EXPECT_EQ(progress.calls.size(), static_cast<size_t>(total)) << "once per region";
}

TEST(OfflineSpeakerDiarizationTest, ThresholdFindsTheSpeakersToo) {
  const OfflineSpeakerDiarization sd(Config("embedding-nemo.onnx", -1));
  const std::vector<float> x = TwoTones();
  EXPECT_THAT(Lines(sd.Process(x.data(), static_cast<int32_t>(x.size()))),
              ElementsAre("0.496 -- 3.536 speaker_00", "4.000 -- 7.024 speaker_01"));
}

TEST(OfflineSpeakerDiarizationTest, OneWindowKeepsLocalSpeakerNumbers) {
  const OfflineSpeakerDiarization sd(Config());
  // Exactly one window, and half a window: both give a single window, so the local speaker number
  // 1 of the 1400 Hz band is kept as the label.
  for (const int32_t n : {kWindow, kWindow / 2}) {
    std::vector<float> x(n);
    AddTone(&x, 1400, 0.2f, 0.9f);
    Progress progress;
    const auto result = sd.Process(x.data(), n, Recorder(), &progress);
    // The tone runs from 0.2 to 0.9 s; the segment edges come from the frame arithmetic described
    // in the first test.
    EXPECT_THAT(Lines(result), ElementsAre("0.192 -- 0.928 speaker_01")) << n;
    EXPECT_THAT(progress.calls, ElementsAre(std::make_pair(1, 1))) << n;
  }
}

TEST(OfflineSpeakerDiarizationTest, NoSpeakers) {
  const OfflineSpeakerDiarization sd(Config());
  // `silence` is one window plus one shift, so it needs two windows. `overlap` is three windows
  // long, with both tones sounding together for the whole 6 s.
  std::vector<float> silence(kWindow + kShift);
  std::vector<float> overlap(3 * kWindow);
  AddTone(&overlap, 400, 0, 6);
  AddTone(&overlap, 1400, 0, 6);
  for (const auto *x : {&silence, &overlap}) {
    Progress progress;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(
        sd.Process(x->data(), static_cast<int32_t>(x->size()), Recorder(), &progress).NumSegments(),
        0);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("No speakers found in the audio samples"));
    EXPECT_THAT(progress.calls, IsEmpty()) << "speakers only ever overlap: no regions";
  }
}

TEST(OfflineSpeakerDiarizationTest, NoSamples) {
  const OfflineSpeakerDiarization sd(Config());
  ::testing::internal::CaptureStderr();
  // A null buffer with zero samples is logged and gives an empty result rather than a crash.
  EXPECT_EQ(sd.Process(nullptr, 0).NumSegments(), 0);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("number of audio samples is 0 (<= 0). Please provide a positive number"));
}

TEST(OfflineSpeakerDiarizationTest, NonFiniteEmbeddingsAreDropped) {
  // These models give NaN or infinite embeddings. Every region is dropped before clustering, yet
  // each one was still reported to the callback.
  for (const char *model : {"embedding-nan.onnx", "embedding-inf.onnx"}) {
    const OfflineSpeakerDiarization sd(Config(model));
    const std::vector<float> x = TwoTones();
    Progress progress;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(
        sd.Process(x.data(), static_cast<int32_t>(x.size()), Recorder(), &progress).NumSegments(),
        0)
        << model;
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("No speakers found in the audio samples"));
    EXPECT_FALSE(progress.calls.empty()) << "dropped regions are still reported";
  }
}

TEST(OfflineSpeakerDiarizationTest, SetConfigChangesOnlyTheClustering) {
  OfflineSpeakerDiarization sd(Config());
  const std::vector<float> x = TwoTones();
  OfflineSpeakerDiarizationConfig invalid = Config();
  invalid.clustering.num_clusters = -1;
  // With both clustering settings at -1 the config is invalid; SetConfig logs it and keeps the
  // two-cluster setting, so two segments remain.
  invalid.clustering.threshold = -1;
  ::testing::internal::CaptureStderr();
  sd.SetConfig(invalid);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("Invalid clustering config. Skip it"));
  EXPECT_EQ(Lines(sd.Process(x.data(), static_cast<int32_t>(x.size()))).size(), 2u);

  OfflineSpeakerDiarizationConfig one = Config();
  one.clustering.num_clusters = 1;
  // If 100 s were applied, every segment would be dropped, so the single segment below shows that
  // this setting was ignored.
  one.min_duration_on = 100;  // not applied by SetConfig
  sd.SetConfig(one);
  // One speaker now, and the gap of 0.464 s between the tones is closed.
  EXPECT_THAT(Lines(sd.Process(x.data(), static_cast<int32_t>(x.size()))),
              ElementsAre("0.496 -- 7.024 speaker_00"));
}

TEST(OfflineSpeakerDiarizationTest, DebugLogsEveryStage) {
  OfflineSpeakerDiarizationConfig config = Config();
  // The segmentation debug flag also switches on the per-stage timing lines.
  config.segmentation.debug = true;
  ::testing::internal::CaptureStderr();
  const OfflineSpeakerDiarization sd(config);
  const std::vector<float> x = TwoTones();
  sd.Process(x.data(), static_cast<int32_t>(x.size()));
  const std::string err = ::testing::internal::GetCapturedStderr();
  for (const char *stage : {"segmentation", "embedding", "clustering"}) {
    EXPECT_THAT(err, ::testing::ContainsRegex(std::string("OfflineSpeakerDiarization: ") + stage +
                                              " [0-9]+\\.[0-9]{3} s\n"));
  }
  // 128000 samples at 16 kHz give 8.000 s of audio.
  EXPECT_THAT(err, ::testing::ContainsRegex(
                       "LogTotal:[0-9]+ OfflineSpeakerDiarization: total [0-9.]+ s, audio 8.000 "
                       "s, RTF [0-9.]+\n"));
}

TEST(OfflineSpeakerDiarizationDeathTest, FramesPastTheGlobalRangeAreRefusedAtRunTime) {
  OfflineSpeakerDiarizationConfig config = Config();
  // This model loads, but the shape of its output is only checked when the first window is run,
  // and that check is fatal.
  config.segmentation.pyannote.model = Model("segmentation-too-many-frames-dynamic.onnx");
  const std::vector<float> x = TwoTones();
  EXPECT_EXIT(OfflineSpeakerDiarization(config).Process(x.data(), static_cast<int32_t>(x.size())),
              ::testing::ExitedWithCode(255),
              "The segmentation model gave an output of shape \\[1, 124, 7\\]; its metadata needs "
              "\\[1, frames, 7\\] with at most 63 frames");
}

TEST(OfflineSpeakerDiarizationDeathTest, UnknownEmbeddingModelIsRefusedAtLoad) {
  // An embedding model of an unrecognised kind is fatal while the diarizer is being built, before
  // any audio is processed.
  EXPECT_EXIT(OfflineSpeakerDiarization(Config("embedding-framework-case.onnx")),
              ::testing::ExitedWithCode(255),
              "Unknown model type for speaker embedding extractor!\n.*Cannot use '.*' as a "
              "speaker embedding model");
}

}  // namespace
}  // namespace trelvo
