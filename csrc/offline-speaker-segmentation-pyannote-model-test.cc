/*
 * Tests the segmentation model wrapper on its own. It covers the metadata read, the window shift
 * derived from the ratio and its clamping log, the order of the debug lines, one forward pass, and
 * the fatal refusal of bad metadata while loading.
 */
#include "csrc/offline-speaker-segmentation-pyannote-model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace trelvo {
namespace {

using ::testing::HasSubstr;

// Loading lines are logged under the model's set-up step: "file:Init:line message".
std::string InitLine(const std::string &message) { return ":Init:[0-9]+ " + message; }

// The ratio goes to the model directly, so ratios that the config check would refuse can still be
// tested here.
OfflineSpeakerSegmentationModelConfig Config(const std::string &name, float ratio = 0.1f,
                                             bool debug = false) {
  OfflineSpeakerSegmentationModelConfig c;
  c.pyannote.model = std::string(TRELVO_TEST_MODELS_DIR) + "/diarization-test-models/" + name;
  c.pyannote.window_shift_ratio = ratio;
  c.debug = debug;
  return c;
}

TEST(PyannoteModelTest, ReadsMetadataAndDerivesTheWindowShift) {
  const OfflineSpeakerSegmentationPyannoteModel model(Config("segmentation.onnx"));
  const PyannoteSegmentationMetaData &m = model.GetModelMetaData();
  EXPECT_EQ(m.sample_rate, 16000);
  EXPECT_EQ(m.window_size, 32000);
  // 32000 × 0.1 = 3200 samples.
  EXPECT_EQ(m.window_shift, 3200);
  EXPECT_EQ(m.receptive_field_size, 512);
  EXPECT_EQ(m.receptive_field_shift, 256);
  EXPECT_EQ(m.num_speakers, 3);
  EXPECT_EQ(m.powerset_max_classes, 2);
  // 3 speakers with up to 2 per class give 1 + 3 + 3 = 7 classes: nobody, each single speaker, and
  // each pair.
  EXPECT_EQ(m.num_classes, 7);
}

TEST(PyannoteModelTest, WindowShiftClamps) {
  struct Case {
    float ratio;
    int32_t shift;
    const char *log;
  };
  // 1.0 gives the whole window, and 0.3 gives 9600 samples, both without a log. 1e-5 gives 0.32
  // samples and NaN gives no number, and both are clamped to 1. 1.5 gives 48000 samples, which is
  // clamped to the window size of 32000.
  for (const Case &c : std::vector<Case>{
           {1.0f, 32000, ""},
           {0.3f, 9600, ""},
           {1e-5f, 1,
            "Computed Pyannote window shift 0.320000 is less than 1 sample or invalid. Clamping "
            "it to 1 sample."},
           {NAN, 1, "Computed Pyannote window shift nan is less than 1 sample"},
           {1.5f, 32000,
            "Computed Pyannote window shift 48000.000000 exceeds window size 32000. Clamping it "
            "to 32000 samples."}}) {
    ::testing::internal::CaptureStderr();
    const OfflineSpeakerSegmentationPyannoteModel model(Config("segmentation.onnx", c.ratio));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(model.GetModelMetaData().window_shift, c.shift) << c.ratio;
    // An empty message means stderr must stay empty.
    if (*c.log) {
      EXPECT_THAT(err, ::testing::ContainsRegex(InitLine(c.log)));
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

TEST(PyannoteModelTest, DebugPrintsMetadataFirstAndTheShiftOnce) {
  ::testing::internal::CaptureStderr();
  const OfflineSpeakerSegmentationPyannoteModel model(Config("segmentation.onnx", 0.1f, true));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::ContainsRegex(InitLine("[a-z_]+=")));
  EXPECT_THAT(err, ::testing::ContainsRegex(InitLine("Pyannote window shift: 3200 samples\n")));
  // The metadata listing ends with `num_classes=7`.
  const size_t listing = err.find("num_classes=7\n");
  const size_t shift = err.find("Pyannote window shift: 3200 samples\n");
  ASSERT_NE(listing, std::string::npos) << err;
  ASSERT_NE(shift, std::string::npos) << err;
  // The listing comes before the shift line.
  EXPECT_LT(listing, shift);
  // The last shift line is also the first, so the shift is printed exactly once.
  EXPECT_EQ(shift, err.rfind("Pyannote window shift:"));
}

TEST(PyannoteModelTest, ForwardScoresOneWindow) {
  const OfflineSpeakerSegmentationPyannoteModel model(Config("segmentation.onnx"));
  std::vector<float> x(32000);
  // A 1400 Hz tone filling one whole window.
  for (size_t i = 0; i < x.size(); ++i) x[i] = 0.5f * std::sin(2 * M_PI * 1400 * i / 16000.0);
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  const std::array<int64_t, 3> shape = {1, 1, 32000};
  const Ort::Value y = model.Forward(
      Ort::Value::CreateTensor(memory, x.data(), x.size(), shape.data(), shape.size()));
  EXPECT_THAT(y.GetTensorTypeAndShapeInfo().GetShape(), ::testing::ElementsAre(1, 124, 7));
  // A tone in the second band is local speaker 1 alone: powerset class 2.
  const float *frame = y.GetTensorData<float>() + 60 * 7;
  EXPECT_EQ(std::max_element(frame, frame + 7) - frame, 2);
}

TEST(PyannoteModelDeathTest, BadMetadataIsRefusedAtLoad) {
  struct Case {
    const char *model;
    const char *message;
  };
  // Each model breaks one metadata rule, and its message must appear in a loading log line before
  // the process exits with code 255.
  for (const Case &c : std::vector<Case>{
           {"segmentation-no-num-classes.onnx", "'num_classes' does not exist in the metadata"},
           {"segmentation-negative-window.onnx", "Invalid value -5 for 'window_size'"},
           {"segmentation-rate-16k.onnx", "Invalid value -1 for 'sample_rate'"},
           {"segmentation-zero-frame-shift.onnx", "Invalid value 0 for 'receptive_field_shift'"},
           {"segmentation-too-few-classes.onnx",
            "num_classes 5 is too small for 3 speakers with up to 2 per class: 7 are needed"},
           {"segmentation-wide-output.onnx",
            "The segmentation model's output has 7 classes but num_classes is 4"},
           {"segmentation-too-many-frames.onnx",
            "The segmentation model's output has 124 frames per window but window_size 32000 "
            "and receptive_field_shift 512 allow at most 63"}}) {
    EXPECT_EXIT(OfflineSpeakerSegmentationPyannoteModel(Config(c.model)),
                ::testing::ExitedWithCode(255), InitLine(c.message))
        << c.model;
  }
}

}  // namespace
}  // namespace trelvo
