/*
 * Checks OfflineStream end to end by feeding synthetic tones and comparing the frames it returns.
 * Feature streams are checked on frame counts derived from duration and hop, on resampling (the
 * logged line and the mel bin a tone lands in), on the 32768 scaling and on per-feature
 * normalisation. Raw-sample and whisper-style streams are checked on sizes and padding. The
 * per-stream option map, the int32 sample limit of FitsOneStream and the stored result are checked
 * last. Captured stderr both asserts log lines and keeps resampler messages out of the test
 * output.
 */
#include "csrc/offline-stream.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

// Index of the mel bin with the highest mean over all frames.
int32_t PeakBin(const std::vector<float> &frames, int32_t dim) {
  // Sums rather than means: every bin adds the same number of frames, so the argmax is the same.
  std::vector<double> mean(dim, 0);
  // Frames are row-major, so i % dim is the bin of value i.
  for (size_t i = 0; i < frames.size(); ++i) mean[i % dim] += frames[i];
  return static_cast<int32_t>(std::max_element(mean.begin(), mean.end()) - mean.begin());
}

std::vector<float> FramesOf(int32_t rate, const std::vector<float> &samples,
                            const FeatureExtractorConfig &config = {}) {
  // A fresh stream per call, because a feature stream is finished after its one AcceptWaveform.
  OfflineStream s(config);
  s.AcceptWaveform(rate, samples.data(), static_cast<int32_t>(samples.size()));
  return s.GetFrames();
}

TEST(OfflineStreamTest, FbankFramesAt16k) {
  OfflineStream s;
  // One second of tone at the default 16 kHz.
  const auto samples = testing::Sine(16000, 1000, 1.0f);
  ::testing::internal::CaptureStderr();
  s.AcceptWaveform(16000, samples.data(), static_cast<int32_t>(samples.size()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // no resampler
  EXPECT_EQ(s.FeatureDim(), 80);
  const auto frames = s.GetFrames();
  EXPECT_EQ(frames.size(), 100u * 80);  // edges not snipped: 16000 / 160 frames
}

// Input at another rate is resampled to the configured one: the same tone lands in the
// same mel bin and the frame count follows the duration.
TEST(OfflineStreamTest, ResamplesOtherRates) {
  const auto reference = FramesOf(16000, testing::Sine(16000, 1000, 1.0f));
  for (int32_t rate : {8000, 48000}) {
    OfflineStream s;
    const auto samples = testing::Sine(rate, 1000, 1.0f);
    ::testing::internal::CaptureStderr();
    s.AcceptWaveform(rate, samples.data(), static_cast<int32_t>(samples.size()));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Matches the exact text logged by AcceptWaveformImpl when the input rate differs from the
    // configured one.
    EXPECT_NE(err.find("Creating a resampler:\n   in_sample_rate: " + std::to_string(rate) +
                       "\n   output_sample_rate: 16000\n"),
              std::string::npos)
        << err;
    const auto frames = s.GetFrames();
    // One second still gives about 100 frames after resampling; one frame of slack covers the
    // resampled length.
    EXPECT_NEAR(static_cast<double>(frames.size()) / 80, 100, 1) << rate;
    // The 1000 Hz tone must peak in the same mel bin as it does at 16 kHz.
    EXPECT_EQ(PeakBin(frames, 80), PeakBin(reference, 80)) << rate;
  }
}

TEST(OfflineStreamTest, ConfiguredRateOf8k) {
  FeatureExtractorConfig config;
  config.sampling_rate = 8000;
  config.feature_dim = 23;
  const auto frames = FramesOf(8000, testing::Sine(8000, 440, 0.5f), config);
  EXPECT_EQ(frames.size(), 50u * 23);  // 4000 samples, 80-sample shift
}

TEST(OfflineStreamTest, UnnormalisedSamplesAreScaledBy32768) {
  const auto samples = testing::Sine(16000, 300, 0.2f);
  std::vector<float> scaled = samples;
  for (auto &x : scaled) x *= 32768;
  FeatureExtractorConfig config;
  config.normalize_samples = false;
  // The stream scales with the same float multiply as this test, so the two frame vectors can be
  // compared exactly.
  EXPECT_EQ(FramesOf(16000, samples, config), FramesOf(16000, scaled));
}

TEST(OfflineStreamTest, MfccDimensionIsNumCeps) {
  FeatureExtractorConfig config;
  config.is_mfcc = true;
  OfflineStream s(config);
  // FeatureDim reports num_ceps, here the config default.
  EXPECT_EQ(s.FeatureDim(), 13);
  const auto samples = testing::Sine(16000, 440, 0.1f);
  s.AcceptWaveform(16000, samples.data(), static_cast<int32_t>(samples.size()));
  // 0.1 s at 16 kHz is 1600 samples, 10 hops of 160.
  EXPECT_EQ(s.GetFrames().size(), 10u * 13);
}

TEST(OfflineStreamTest, PerFeatureNormalisationOnEveryCall) {
  FeatureExtractorConfig config;
  config.normalize_type = "per_feature";
  OfflineStream s(config);
  auto samples = testing::Sine(16000, 440, 0.5f);
  // A ramp from 0 to 2 makes the raw bin means differ, so a zero mean afterwards shows that
  // normalisation ran.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] *= static_cast<float>(i) / 8000;
  s.AcceptWaveform(16000, samples.data(), static_cast<int32_t>(samples.size()));
  const auto first = s.GetFrames();
  // Normalisation works on the returned copy, so a second call gives the same values.
  EXPECT_EQ(first, s.GetFrames());
  const int32_t dim = s.FeatureDim();
  const size_t n = first.size() / dim;
  for (int32_t j = 0; j < dim; ++j) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += first[i * dim + j];
    // Each bin's mean over all frames must be near zero.
    EXPECT_NEAR(sum / n, 0, 1e-3) << j;
  }
}

TEST(OfflineStreamTest, UnknownNormalisationIsFatal) {
  FeatureExtractorConfig config;
  config.normalize_type = "global";
  OfflineStream s(config);
  const auto samples = testing::Sine(16000, 440, 0.1f);
  s.AcceptWaveform(16000, samples.data(), static_cast<int32_t>(samples.size()));
  // The test expects exit code 255 and a message that starts with the function name.
  EXPECT_EXIT(s.GetFrames(), ::testing::ExitedWithCode(255),
              "NemoNormalizeFeatures:.*Only normalize_type=per_feature is implemented\\. "
              "Given: global");
}

TEST(OfflineStreamTest, RawSampleStreamsKeepTheSamples) {
  const auto samples = testing::Sine(16000, 440, 0.1f);
  OfflineStream moonshine{MoonshineTag{}};
  moonshine.AcceptWaveform(16000, samples.data(), static_cast<int32_t>(samples.size()));
  // A raw stream is one frame whose width is the sample count.
  EXPECT_EQ(moonshine.FeatureDim(), static_cast<int32_t>(samples.size()));
  // Samples fed at 16 kHz come back unchanged.
  EXPECT_EQ(moonshine.GetFrames(), samples);

  const auto at8k = testing::Sine(8000, 440, 0.1f);
  OfflineStream omnilingual{OmnilingualAsrTag{}};
  ::testing::internal::CaptureStderr();
  omnilingual.AcceptWaveform(8000, at8k.data(), static_cast<int32_t>(at8k.size()));
  ::testing::internal::GetCapturedStderr();
  // 0.1 s at 8 kHz is 800 samples; resampling doubles that to about 1600.
  EXPECT_NEAR(omnilingual.FeatureDim(), 1600, 1);  // resampled to 16 kHz
}

TEST(OfflineStreamTest, WhisperStreams) {
  OfflineStream plain{WhisperTag{128, false}};
  EXPECT_EQ(plain.FeatureDim(), 128);
  const auto second = testing::Sine(16000, 440, 1.0f);
  plain.AcceptWaveform(16000, second.data(), static_cast<int32_t>(second.size()));
  // One second at 16 kHz gives 100 frames of 128 bins.
  EXPECT_EQ(plain.GetFrames().size(), 100u * 128);

  // Half-hop padding: 80 reflected samples first, then whole 160-sample hops only.
  const std::vector<float> short_input(1000, 0.1f);
  OfflineStream padded{WhisperTag{80, true}};
  padded.AcceptWaveform(16000, short_input.data(), static_cast<int32_t>(short_input.size()));
  // 1000 samples hold 1000 / 160 = 6 whole hops, so frames are capped at 6 whatever the extractor
  // has ready.
  EXPECT_EQ(padded.GetFrames().size(), 6u * 80);

  const std::vector<float> tiny(50, 0.1f);
  OfflineStream too_short{WhisperTag{80, true}};
  too_short.AcceptWaveform(16000, tiny.data(), static_cast<int32_t>(tiny.size()));
  // 50 / 160 is 0 whole hops, so no frames; 50 samples are also too few to reflect, so the padding
  // is zeros.
  EXPECT_TRUE(too_short.GetFrames().empty());
}

TEST(OfflineStreamTest, PerStreamOptions) {
  OfflineStream s;
  EXPECT_FALSE(s.HasOption("length_reward"));
  EXPECT_EQ(s.GetOption("length_reward"), "");
  // A temporary stream's empty value has the same address, showing that the empty text is one
  // shared static object.
  EXPECT_EQ(&s.GetOption("a"), &OfflineStream().GetOption("b"));  // one shared empty text
  EXPECT_EQ(s.GetOptionInt("remove_cjk_space", 1), 1);
  EXPECT_FLOAT_EQ(s.GetOptionFloat("length_reward", 0), 0);

  s.SetOption("length_reward", "0.5");
  s.SetOption("top_k_langs", "abc");
  s.SetOption("language", "");
  EXPECT_FLOAT_EQ(s.GetOptionFloat("length_reward", 0), 0.5f);
  EXPECT_EQ(s.GetOptionInt("top_k_langs", 3), 3);  // not a number: the default
  // An empty value still counts as set.
  EXPECT_TRUE(s.HasOption("language"));
  s.SetOption("length_reward", "2");
  // A second SetOption replaces the earlier value.
  EXPECT_EQ(s.GetOption("length_reward"), "2");
}

// A count that an int32 would wrap (2^32 + 5 samples would pass as 5) is refused with a
// line naming the file.
TEST(OfflineStreamTest, FitsOneStreamRefusesCountsPastInt32) {
  EXPECT_TRUE(FitsOneStream(0, "a.wav"));
  EXPECT_TRUE(FitsOneStream(2147483647, "a.wav"));
  // 2^31 is one past the int32 maximum; 2^32 + 5 is the count that would wrap to 5.
  for (const size_t n : {size_t{2147483648}, (size_t{1} << 32) + 5}) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(FitsOneStream(n, "long.wav")) << n;
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("'long.wav' has " + std::to_string(n) +
                                                            " samples; one stream takes at most " +
                                                            "2147483647"),
              std::string::npos);
  }
}

TEST(OfflineStreamTest, KeepsItsResult) {
  OfflineStream s;
  // A new stream has an empty result and no hotword graph when none is passed.
  EXPECT_EQ(s.GetResult().text, "");
  EXPECT_EQ(s.GetContextGraph(), nullptr);
  OfflineRecognitionResult r;
  r.text = "hello";
  s.SetResult(r);
  EXPECT_EQ(s.GetResult().text, "hello");
}

}  // namespace
}  // namespace trelvo
