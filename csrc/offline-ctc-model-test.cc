/*
 * Tests OfflineCtcModel::Create and each CTC family against small generated ONNX models, each
 * built so that a known input pattern makes a known class win. Batch lays out padded features from
 * tone patterns given frame by frame, the family's NormalizeFeatures and Forward run on them, and
 * Winners takes the best class of each valid output frame, reading the lengths from output 1. The
 * result is compared with the pattern sampled at the family's subsampling factor. Further tests
 * cover the TeleSpeech and Omnilingual inputs, NeMo's output lengths and metadata, the MedASR
 * mask, the family Create picks, and fatal set-up errors, which exit with code 255.
 */
#include "csrc/offline-ctc-model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "csrc/offline-med-asr-ctc-model.h"
#include "csrc/onnx-utils.h"

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/ctc-test-models/";
constexpr float kSilence = -15.0f;  // log-mel value of a silent frame
constexpr float kTone = 30.0f;      // log-mel value of the bin of a tone
// Valid frames start at kSilence, apart from a tone's bin; frames past an utterance's length keep
// kPadding.
constexpr float kPadding = -23.02585f;

using Setter = std::function<void(OfflineModelConfig *, const std::string &)>;

const std::map<std::string, Setter> &Setters() {
  // Maps a family name to a setter of the config field naming its model (telespeech_ctc is a plain
  // string). The map is built once and never deleted, so it stays valid to the end; at() on an
  // unknown name throws std::out_of_range.
  static const auto *setters = new std::map<std::string, Setter>{
      {"fire-red-asr-ctc", [](auto *c, auto &f) { c->fire_red_asr_ctc.model = f; }},
      {"wenet-ctc", [](auto *c, auto &f) { c->wenet_ctc.model = f; }},
      {"dolphin", [](auto *c, auto &f) { c->dolphin.model = f; }},
      {"brantel-ctc", [](auto *c, auto &f) { c->brantel_ctc.model = f; }},
      {"medasr-ctc", [](auto *c, auto &f) { c->medasr.model = f; }},
      {"nemo-ctc", [](auto *c, auto &f) { c->nemo_ctc.model = f; }},
      {"tdnn-ctc", [](auto *c, auto &f) { c->tdnn.model = f; }},
      {"telespeech-ctc", [](auto *c, auto &f) { c->telespeech_ctc = f; }},
      {"omnilingual-ctc", [](auto *c, auto &f) { c->omnilingual.model = f; }},
  };
  return *setters;
}

// A configuration naming `file` (under the generated models) as the model of `family`.
OfflineModelConfig Config(const std::string &family, const std::string &file, bool debug = false) {
  OfflineModelConfig config;
  config.num_threads = 1;
  config.debug = debug;
  Setters().at(family)(&config, kModels + file + ".onnx");
  return config;
}

std::unique_ptr<OfflineCtcModel> Create(const std::string &family, const std::string &file = "") {
  // With no file the family's own model is used: Create("dolphin") loads dolphin.onnx, while
  // Create("nemo-ctc", "nemo-ctc-giga-am") loads a variant under the NeMo configuration.
  return OfflineCtcModel::Create(Config(family, file.empty() ? family : file));
}

// The mel bin of every tone, per model (written by the model generator).
std::vector<int32_t> ToneBins(const std::string &name) {
  // Each line of tones.txt is a model name followed by three bins, and bins[k - 1] is the bin of
  // tone k. The first line for the name wins; with none the test fails but goes on with bins of 0.
  std::ifstream is(kModels + "tones.txt");
  std::string line;
  while (std::getline(is, line)) {
    std::istringstream fields(line);
    std::string model;
    fields >> model;
    if (model != name) continue;
    std::vector<int32_t> bins(3);
    fields >> bins[0] >> bins[1] >> bins[2];
    return bins;
  }
  ADD_FAILURE() << "no tone bins for " << name;
  return {0, 0, 0};
}

// Features [N, T_max, dim] of utterances whose frame t holds tone pattern[t] (0: silence),
// the shorter ones padded; with `c0` the tone marks the first coefficient instead.
struct Batch {
  std::vector<float> values;
  std::vector<int64_t> lengths;
  int64_t max_frames = 0;
  int64_t dim = 0;

  Batch(const std::vector<std::vector<int32_t>> &patterns, int64_t dim,
        const std::vector<int32_t> &bins, bool c0 = false)
      : dim(dim) {
    for (const auto &p : patterns) {
      max_frames = std::max<int64_t>(max_frames, p.size());
      lengths.push_back(p.size());
    }
    // The whole [N, max_frames, dim] buffer starts as padding, and only frames below each
    // utterance's length are overwritten. With lengths 36 and 24, frames 24 to 35 of the second
    // utterance stay kPadding.
    values.assign(patterns.size() * max_frames * dim, kPadding);
    for (size_t n = 0; n < patterns.size(); ++n) {
      for (size_t t = 0; t < patterns[n].size(); ++t) {
        float *frame = &values[(n * max_frames + t) * dim];
        std::fill(frame, frame + dim, c0 ? -1.0f : kSilence);
        const int32_t k = patterns[n][t];
        // In c0 mode only the presence of a tone shows, as +1 or -1 in coefficient 0 with the
        // other coefficients at -1; `bins` is not read.
        if (c0) {
          frame[0] = k > 0 ? 1.0f : -1.0f;
        } else if (k > 0) {
          frame[bins[k - 1]] = kTone;
        }
      }
    }
  }

  // Wraps `values` without copying, so the Batch must outlive the tensor, and changes
  // NormalizeFeatures makes to `values` reach the model.
  Ort::Value Features() {
    const std::array<int64_t, 3> shape = {static_cast<int64_t>(lengths.size()), max_frames, dim};
    return Ort::Value::CreateTensor<float>(Info(), values.data(), values.size(), shape.data(),
                                           shape.size());
  }
  // Also wraps the Batch's own buffer; its shape is [N].
  Ort::Value Lengths() {
    const int64_t n = static_cast<int64_t>(lengths.size());
    return Ort::Value::CreateTensor<int64_t>(Info(), lengths.data(), lengths.size(), &n, 1);
  }
  // One CPU memory description shared by every tensor wrapped here.
  static const Ort::MemoryInfo &Info() {
    static const Ort::MemoryInfo info =
        Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
    return info;
  }
};

// The best class of every valid output frame of each utterance.
std::vector<std::vector<int32_t>> Winners(const std::vector<Ort::Value> &out) {
  const std::vector<int64_t> shape = out[0].GetTensorTypeAndShapeInfo().GetShape();
  // Output 1 must be [N], one length per utterance, each no greater than T'.
  EXPECT_THAT(out[1].GetTensorTypeAndShapeInfo().GetShape(), ElementsAre(shape[0]));
  const float *p = out[0].GetTensorData<float>();
  const int64_t *lengths = out[1].GetTensorData<int64_t>();
  std::vector<std::vector<int32_t>> ans(shape[0]);
  for (int64_t n = 0; n < shape[0]; ++n) {
    EXPECT_LE(lengths[n], shape[1]);
    for (int64_t t = 0; t < lengths[n]; ++t) {
      const float *frame = p + (n * shape[1] + t) * shape[2];
      // std::max_element returns the first of equal maxima, so a tie goes to the lower class.
      ans[n].push_back(std::max_element(frame, frame + shape[2]) - frame);
    }
  }
  return ans;
}

// One run of a pattern: `frames` frames of tone k.
std::vector<int32_t> Frames(int32_t k, int32_t frames) { return std::vector<int32_t>(frames, k); }

std::vector<int32_t> Concat(std::initializer_list<std::vector<int32_t>> runs) {
  std::vector<int32_t> ans;
  for (const auto &r : runs) ans.insert(ans.end(), r.begin(), r.end());
  return ans;
}

class OfflineCtcModelTest : public ::testing::Test {};

// One feature family: dim is the feature dimension of its input; factor, batch and normalization
// are the expected SubsamplingFactor, SupportBatchProcessing and FeatureNormalizationMethod.
struct FamilyCase {
  std::string family;
  int32_t dim;
  int32_t factor;
  bool batch;
  std::string normalization;
};

// Every feature family runs its network on a padded batch (or one utterance) of known
// tone frames and returns one winner per subsampled frame, up to each utterance's length.
TEST_F(OfflineCtcModelTest, FeatureFamiliesDecodeKnownFrames) {
  const std::vector<FamilyCase> cases = {
      {"fire-red-asr-ctc", 80, 4, true, ""}, {"wenet-ctc", 80, 4, false, ""},
      {"dolphin", 80, 4, true, ""},          {"brantel-ctc", 80, 4, true, ""},
      {"medasr-ctc", 128, 4, true, ""},      {"nemo-ctc", 80, 4, true, ""},
      {"tdnn-ctc", 23, 1, true, ""},
  };
  // 4 silent frames, 8 of tone 1, 4 silent, 8 of tone 3, then (first utterance only) 4
  // silent and 8 of tone 2.
  const auto first =
      Concat({Frames(0, 4), Frames(1, 8), Frames(0, 4), Frames(3, 8), Frames(0, 4), Frames(2, 8)});
  // first has 36 frames and second 24, so in a batch the second is padded by 12 frames.
  const auto second = Concat({Frames(0, 4), Frames(1, 8), Frames(0, 4), Frames(3, 8)});
  for (const FamilyCase &c : cases) {
    SCOPED_TRACE(c.family);
    auto model = Create(c.family);
    EXPECT_EQ(model->VocabSize(), 4);
    EXPECT_EQ(model->SubsamplingFactor(), c.factor);
    EXPECT_EQ(model->SupportBatchProcessing(), c.batch);
    EXPECT_EQ(model->FeatureNormalizationMethod(), c.normalization);
    EXPECT_FALSE(model->IsGigaAM());

    std::vector<std::vector<int32_t>> patterns = {first};
    // Families without batch support get only the first utterance.
    if (c.batch) patterns.push_back(second);
    Batch batch(patterns, c.dim, ToneBins(c.family));
    for (size_t n = 0; n < patterns.size(); ++n) {
      // Each utterance is normalised over its own valid rows, starting at its offset n *
      // max_frames * dim in the padded buffer.
      model->NormalizeFeatures(&batch.values[n * batch.max_frames * c.dim],
                               static_cast<int32_t>(batch.lengths[n]), c.dim);
    }
    const auto winners = Winners(model->Forward(batch.Features(), batch.Lengths()));
    ASSERT_EQ(winners.size(), patterns.size());
    // The same batch channels first: NeMo's own layout, transposed back for the others.
    EXPECT_EQ(model->FeaturesChannelsFirst(), c.family == "nemo-ctc");
    Ort::Value features = batch.Features();
    // SwapLastTwoAxes gives [N, dim, T]; ForwardChannelsFirst on it must yield the same winners as
    // Forward did.
    EXPECT_EQ(Winners(model->ForwardChannelsFirst(SwapLastTwoAxes(model->Allocator(), &features),
                                                  batch.Lengths())),
              winners);
    for (size_t n = 0; n < patterns.size(); ++n) {
      std::vector<int32_t> expected;
      // The expected winner of output frame t' is input frame t' * factor: for the first utterance
      // with factor 4, frames 0, 4, ..., 32 give 0, 1, 1, 0, 3, 3, 0, 2, 2.
      for (size_t t = 0; t < patterns[n].size(); t += c.factor) expected.push_back(patterns[n][t]);
      // TDNN's lengths equal T', so the shorter utterance also gets winners for its padded frames,
      // expected as class 0.
      if (c.family == "tdnn-ctc") expected.resize(batch.max_frames, 0);  // reports T'
      EXPECT_EQ(winners[n], expected) << "utterance " << n;
    }
  }
}

TEST_F(OfflineCtcModelTest, TeleSpeechCountsToneStretchesAndRunsOneAtATime) {
  auto model = Create("telespeech-ctc");
  EXPECT_EQ(model->VocabSize(), 4);
  EXPECT_EQ(model->SubsamplingFactor(), 4);
  EXPECT_FALSE(model->SupportBatchProcessing());
  EXPECT_EQ(model->FeatureNormalizationMethod(), "per_feature");
  const auto pattern =
      Concat({Frames(0, 4), Frames(1, 8), Frames(0, 4), Frames(1, 4), Frames(0, 8), Frames(1, 4)});
  Batch batch({pattern}, 40, {}, /*c0=*/true);
  const auto winners = Winners(model->Forward(batch.Features(), batch.Lengths()));
  // The c0 input marks only whether a tone is present, and the classes count the tone stretches.
  // With 32 frames and factor 4, output frame 1 falls in the first stretch (class 1), frame 4 in
  // the second (2) and frame 7 in the third (3); silence gives 0.
  EXPECT_THAT(winners, ElementsAre(ElementsAre(0, 1, 1, 0, 2, 0, 0, 3)));

  // A batch of two is logged and still run; every utterance gets a length.
  Batch two({pattern, pattern}, 40, {}, true);
  ::testing::internal::CaptureStderr();
  // Both utterances are identical, so both must give the winners of the single utterance.
  const auto out = model->Forward(two.Features(), two.Lengths());
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("This model supports only batch size 1. Given 2"));
  EXPECT_THAT(Winners(out), ElementsAre(winners[0], winners[0]));
}

TEST_F(OfflineCtcModelTest, OmnilingualNormalisesSamplesAndFindsTones) {
  auto model = Create("omnilingual-ctc");
  EXPECT_EQ(model->VocabSize(), 4);
  EXPECT_EQ(model->SubsamplingFactor(), 1);
  EXPECT_TRUE(model->SupportBatchProcessing());

  // 20 ms frames: 2 silent, 3 of 2000 Hz, 1 silent, 2 of 1000 Hz.
  std::vector<float> samples;
  // Frames are 320 samples at 16000 Hz, 20 ms each: 8 frames of sines at amplitude 0.1, or
  // silence, 2560 samples in all.
  for (auto [freq, frames] :
       std::vector<std::pair<float, int>>{{0, 2}, {2000, 3}, {0, 1}, {1000, 2}}) {
    for (int i = 0; i < frames * 320; ++i) {
      samples.push_back(freq == 0 ? 0.0f : 0.1f * std::sin(2 * M_PI * freq * i / 16000));
    }
  }
  samples.resize(samples.size() + 100, 0.0f);  // a part of a frame is dropped
  // One row of raw samples is normalised in place to mean 0 and variance 1, checked below within
  // 1e-5 and 1e-2.
  model->NormalizeFeatures(samples.data(), 1, static_cast<int32_t>(samples.size()));
  double sum = 0, sq = 0;
  for (float x : samples) sum += x, sq += x * x;
  EXPECT_NEAR(sum / samples.size(), 0, 1e-5);
  EXPECT_NEAR(sq / samples.size(), 1, 1e-2);

  const std::array<int64_t, 2> shape = {1, static_cast<int64_t>(samples.size())};
  int64_t length = shape[1];
  const int64_t one = 1;
  const auto out =
      model->Forward(Ort::Value::CreateTensor<float>(Batch::Info(), samples.data(), samples.size(),
                                                     shape.data(), 2),
                     Ort::Value::CreateTensor<int64_t>(Batch::Info(), &length, 1, &one, 1));
  // 2000 Hz gives class 2 and 1000 Hz class 1; the 100 trailing samples make no ninth frame, so
  // there are 8 winners.
  EXPECT_THAT(Winners(out), ElementsAre(ElementsAre(0, 0, 2, 2, 2, 0, 1, 1)));

  // Constant samples become zeros (the variance has a floor), not infinities.
  std::vector<float> constant(400, 0.25f);
  model->NormalizeFeatures(constant.data(), 1, 400);
  EXPECT_THAT(constant, ::testing::Each(0.0f));
  // Anything but one row is left alone with a log line.
  std::vector<float> rows = {1, 2, 3, 4};
  ::testing::internal::CaptureStderr();
  // Two rows of two values are not one row of samples, so the values must come back unchanged.
  model->NormalizeFeatures(rows.data(), 2, 2);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("Unexpected error in collecting samples for Omnilingual ASR models!"));
  EXPECT_THAT(rows, ElementsAre(1, 2, 3, 4));
}

TEST_F(OfflineCtcModelTest, NemoLengthsAreDividedAndClampedToTheOutput) {
  for (const std::string file : {"nemo-ctc", "nemo-ctc-short-output"}) {
    SCOPED_TRACE(file);
    auto model = Create("nemo-ctc", file);
    // 101 and 80 input frames: with factor 4, integer division gives 25 and 20.
    Batch batch({Frames(0, 101), Frames(1, 80)}, 80, ToneBins("nemo-ctc"));
    const auto out = model->Forward(batch.Features(), batch.Lengths());
    const int64_t *lengths = out[1].GetTensorData<int64_t>();
    if (file == "nemo-ctc") {
      EXPECT_THAT(std::vector<int64_t>(lengths, lengths + 2), ElementsAre(25, 20));
    } else {  // 13 output frames where 101 / 4 would promise 25
      // The short-output model has only 13 output frames, so both lengths are clamped to 13.
      EXPECT_THAT(std::vector<int64_t>(lengths, lengths + 2), ElementsAre(13, 13));
    }
  }
}

TEST_F(OfflineCtcModelTest, NemoMetadataVariants) {
  EXPECT_EQ(Create("nemo-ctc")->FeatureNormalizationMethod(), "");  // "NA"
  // A model without a normalisation type also gives the empty string; "per_feature" passes through
  // as it is.
  EXPECT_EQ(Create("nemo-ctc", "nemo-ctc-no-normalize-type")->FeatureNormalizationMethod(), "");
  EXPECT_EQ(Create("nemo-ctc", "nemo-ctc-per-feature")->FeatureNormalizationMethod(),
            "per_feature");
  auto giga = Create("nemo-ctc", "nemo-ctc-giga-am");
  EXPECT_TRUE(giga->IsGigaAM());
  // A subsampling factor in the metadata replaces the 4 this family otherwise reports.
  EXPECT_EQ(Create("fire-red-asr-ctc", "fire-red-asr-ctc-subsampling-2")->SubsamplingFactor(), 2);
}

TEST_F(OfflineCtcModelTest, MedAsrMaskMarksTheValidFrames) {
  std::vector<int64_t> lengths = {3, 5};
  const int64_t n = 2;
  const Ort::Value v = Ort::Value::CreateTensor<int64_t>(Batch::Info(), lengths.data(), 2, &n, 1);
  // The mask is [N, 5] row by row, 1 for frames below each length: 3 gives 1, 1, 1, 0, 0 and 5
  // gives all ones.
  EXPECT_THAT(GetMask(v, 5), ElementsAre(1, 1, 1, 0, 0, 1, 1, 1, 1, 1));
  const std::array<int64_t, 2> shape = {1, 2};
  const Ort::Value two_dims =
      Ort::Value::CreateTensor<int64_t>(Batch::Info(), lengths.data(), 2, shape.data(), 2);
  // Lengths must be 1-D; a [1, 2] tensor ends the program.
  EXPECT_EXIT(GetMask(two_dims, 5), ExitedWithCode(255), "Invalid length dim 2");
}

TEST_F(OfflineCtcModelTest, CreatePicksTheFirstConfiguredFamily) {
  OfflineModelConfig config = Config("nemo-ctc", "nemo-ctc");
  config.dolphin.model = kModels + "dolphin.onnx";
  // Dolphin normalises with its metadata vectors; NeMo leaves features alone.
  std::vector<float> x(80, 3.0f);
  OfflineCtcModel::Create(config)->NormalizeFeatures(x.data(), 1, 80);
  // Both NeMo and Dolphin are configured; the changed value shows that Create built Dolphin.
  EXPECT_EQ(x[0], -2.0f);
  // A configuration with no model set ends the program.
  EXPECT_EXIT(OfflineCtcModel::Create(OfflineModelConfig()), ExitedWithCode(255),
              "Please specify a CTC model");
}

// A variant model file and a text its fatal message must contain.
struct BadModel {
  std::string family;
  std::string file;
  std::string message;
};

TEST_F(OfflineCtcModelTest, BadMetadataIsFatal) {
  // Each variant file breaks one thing: a metadata key that is missing or has a wrong value or
  // size, or an output whose declared type or shape the recognizer would misread.
  const std::vector<BadModel> cases = {
      {"fire-red-asr-ctc", "fire-red-asr-ctc-wrong-type",
       "Expect model type fire-red-asr-2-ctc. Given: 'fire-red-asr-2-aed'"},
      {"fire-red-asr-ctc", "fire-red-asr-ctc-no-type",
       "'model_type' does not exist in the metadata"},
      {"fire-red-asr-ctc", "fire-red-asr-ctc-zero-subsampling",
       "Invalid value 0 for 'subsampling_factor'"},
      {"fire-red-asr-ctc", "fire-red-asr-ctc-bad-cmvn-sizes",
       "Incorrect cmvn. mean size: 80, inv_stddev size: 79"},
      {"fire-red-asr-ctc", "fire-red-asr-ctc-empty-cmvn",
       "Incorrect cmvn. mean size: 0, inv_stddev size: 0"},
      {"fire-red-asr-ctc", "fire-red-asr-ctc-bad-cmvn-value",
       "Invalid value '1,x' for 'cmvn_mean'"},
      {"fire-red-asr-ctc", "fire-red-asr-ctc-no-cmvn", "cmvn_mean does not exist in the metadata"},
      {"wenet-ctc", "wenet-ctc-no-vocab", "'vocab_size' does not exist in the metadata"},
      {"wenet-ctc", "wenet-ctc-no-subsampling", "'subsampling_factor' does not exist"},
      {"wenet-ctc", "wenet-ctc-zero-subsampling", "Invalid value 0 for 'subsampling_factor'"},
      {"wenet-ctc", "wenet-ctc-bad-subsampling", "Invalid value -1 for 'subsampling_factor'"},
      {"dolphin", "dolphin-no-mean", "mean does not exist in the metadata"},
      {"dolphin", "dolphin-bad-invstd-size",
       "Incorrect mean and invstd. mean size: 80, invstd size: 79"},
      {"dolphin", "dolphin-bad-mean-value", "Invalid value 'abc' for 'mean'"},
      {"medasr-ctc", "medasr-ctc-wrong-type", "Expect model type medasr_ctc. Given: 'medasr_rnnt'"},
      // A value from the file is cut and its control characters escaped.
      {"medasr-ctc", "medasr-ctc-hostile-type",
       "Expect model type medasr_ctc. Given: '\\x1b[2J\\x0amedasr_ctc" + std::string(241, 'x') +
           "... (1000 bytes)'"},
      {"nemo-ctc", "nemo-ctc-no-vocab", "'vocab_size' does not exist in the metadata"},
      {"nemo-ctc", "nemo-ctc-no-subsampling", "'subsampling_factor' does not exist"},
      {"nemo-ctc", "nemo-ctc-zero-subsampling", "Invalid value 0 for 'subsampling_factor'"},
      {"tdnn-ctc", "tdnn-ctc-no-vocab", "'vocab_size' does not exist in the metadata"},
      // Outputs the recognizer would read as other types or shapes than they are.
      {"brantel-ctc", "brantel-ctc-one-output", "has 1 outputs; expected at least 2"},
      {"brantel-ctc", "brantel-ctc-int32-lengths",
       "Output 1 ('logprobs_len') of '" + kModels +
           "brantel-ctc-int32-lengths.onnx' has element type int32 and 1 dimensions; expected "
           "int64 with at least 1 dimensions"},
      {"tdnn-ctc", "tdnn-ctc-2d-output",
       "Output 0 ('logprobs') of '" + kModels +
           "tdnn-ctc-2d-output.onnx' has element type float and 2 dimensions; expected float "
           "with at least 3 dimensions"},
  };
  // Every line is written while the model is set up, and names that step.
  for (const BadModel &c : cases) {
    // Each must exit with code 255 and a message that names the Init step and holds the case's
    // text.
    EXPECT_EXIT(Create(c.family, c.file), ExitedWithCode(255),
                ::testing::AllOf(HasSubstr(":Init:"), HasSubstr(c.message)))
        << c.file;
  }
}

TEST_F(OfflineCtcModelTest, DebugListsTheMetadataBeforeAKeyIsMissing) {
  // With debug set, the metadata listing, here subsampling_factor=4, comes before the missing-key
  // error.
  EXPECT_EXIT(OfflineCtcModel::Create(Config("wenet-ctc", "wenet-ctc-no-vocab", true)),
              ExitedWithCode(255), "subsampling_factor=4\n.*'vocab_size' does not exist");
  ::testing::internal::CaptureStderr();
  // A valid model with debug set logs each key as "key: value", tagged with the Init step.
  OfflineCtcModel::Create(Config("fire-red-asr-ctc", "fire-red-asr-ctc", true));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::ContainsRegex(":Init:[0-9]+ subsampling_factor: 4\n.*:Init:[0-9]+ "
                                       "vocab_size: 4\n"));
}

TEST_F(OfflineCtcModelTest, FeatureDimensionMustMatchTheNormalisationVectors) {
  std::vector<float> x(79 * 2, 0.0f);
  // The normalisation vectors of both models hold 80 values, so 79 and 81 features are fatal.
  EXPECT_EXIT(Create("fire-red-asr-ctc")->NormalizeFeatures(x.data(), 2, 79), ExitedWithCode(255),
              "Bad things happened\n.*Wrong feat dim 79. Expect: 80");
  std::vector<float> y(81, 0.0f);
  EXPECT_EXIT(Create("dolphin")->NormalizeFeatures(y.data(), 1, 81), ExitedWithCode(255),
              "Wrong feat dim 81. Expect: 80");
}

}  // namespace
}  // namespace trelvo
