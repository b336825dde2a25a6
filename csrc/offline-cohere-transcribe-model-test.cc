/*
 * Tests OfflineCohereTranscribeModel against small generated ONNX models of known geometry: 2
 * layers, 2 heads, 32 cache slots, head dim 4, hidden 8 and 40 scores per token. Features builds
 * real encoder input from a synthetic tone sequence, using the feature settings the recognizer
 * sets. Int64Tensor wraps a caller's vector without copying it. Death tests check that bad
 * metadata or cache shapes end the process with exit code 255 and a message tagged by the init
 * step. The decoder tests run one prompt step and then one token step, checking the scores and
 * where the caches were written.
 */
#include "csrc/offline-cohere-transcribe-model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "csrc/model-session.h"
#include "csrc/offline-stream.h"
#include "csrc/onnx-utils.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

// Directory of the generated models; Config appends each "<name>.onnx" to it.
const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/cohere-transcribe-test-models/";
// The geometry of the generated models.
constexpr int64_t kLayers = 2, kHeads = 2, kMaxSeqLen = 32, kHeadDim = 4, kHidden = 8;
// The encoder's outputs always have this many slots. Runs beyond the ones present in the audio
// come out as the zero class.
constexpr int64_t kSlots = 16;  // runs of tones the encoder reports
// Ids of the generated tokens.txt.
constexpr int64_t kEos = 0, kWordOne = 25;
// Nine ids, so the prompt step feeds shape [1, 9], and the following token step starts at offset
// 9.
const std::vector<int64_t> kPrompt = {1, 2, 3, 13, 13, 4, 7, 8, 9};  // en, pnc, noitn

// The defaults name the valid pair of models. Each death test swaps one name for a model with one
// defect, so the message shows which check fired.
OfflineModelConfig Config(const std::string &encoder = "encoder",
                          const std::string &decoder = "decoder", bool debug = false,
                          const std::string &provider = "cpu") {
  OfflineModelConfig c;
  c.num_threads = 1;
  c.debug = debug;
  c.provider = provider;
  c.cohere_transcribe.encoder = kModels + encoder + ".onnx";
  c.cohere_transcribe.decoder = kModels + decoder + ".onnx";
  return c;
}

// Reads the shape from the tensor's type info; a dynamic axis would show as -1.
std::vector<int64_t> Shape(const Ort::Value &v) { return v.GetTensorTypeAndShapeInfo().GetShape(); }

// Copies every element to a host vector, so tensors can be compared with ==.
std::vector<float> Floats(const Ort::Value &v) {
  const float *p = v.GetTensorData<float>();
  return {p, p + v.GetTensorTypeAndShapeInfo().GetElementCount()};
}

// The features the recognizer gives the encoder for `tones` at 16 kHz: [1, 128, T].
Ort::Value Features(const testing::Tones &tones) {
  // Uses the recognizer's own feature settings, so the encoder sees the input it would see in use.
  FeatureExtractorConfig f;
  SetCohereTranscribeFeatures(&f);
  OfflineStream s(f);
  const std::vector<float> samples = testing::ToneSequence(16000, tones);
  s.AcceptWaveform(16000, samples.data(), static_cast<int32_t>(samples.size()));
  const std::vector<float> frames = s.GetFrames();
  const int64_t num_frames = s.NumFrames();
  Ort::AllocatorWithDefaultOptions allocator;
  const std::array<int64_t, 3> shape = {1, 128, num_frames};
  // The frames are transposed into this feature-major [1, 128, T] tensor, the layout
  // ForwardEncoder expects.
  Ort::Value x = Ort::Value::CreateTensor<float>(allocator, shape.data(), shape.size());
  TransposeInto(frames.data(), num_frames, 128, num_frames, x.GetTensorMutableData<float>());
  return x;
}

// The tensor uses `values` as its storage, so the vector must outlive the tensor and every run it
// is fed to. The pointer parameter makes that dependency visible at each call site.
Ort::Value Int64Tensor(std::vector<int64_t> *values, const std::vector<int64_t> &shape) {
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  return Ort::Value::CreateTensor(memory, values->data(), values->size(), shape.data(),
                                  shape.size());
}

// A fresh model's two caches must already have the five-axis shape, with batch 1, and hold only
// zeros.
TEST(OfflineCohereTranscribeModelTest, StartsFromZeroCachesOfTheDeclaredGeometry) {
  OfflineCohereTranscribeModel model(Config());
  EXPECT_EQ(model.MaxSeqLen(), kMaxSeqLen);
  EXPECT_FALSE(model.UseCuda());
  for (Ort::Value *cache : {&model.SelfKCache(), &model.SelfVCache()}) {
    EXPECT_THAT(Shape(*cache), ElementsAre(kLayers, 1, kHeads, kMaxSeqLen, kHeadDim));
    EXPECT_THAT(Floats(*cache), ::testing::Each(0.0f));
  }
}

// "encoder-type-inside" carries the family name within a longer type and is accepted. The refused
// cases show the match is case- and punctuation-sensitive, and that missing metadata reads as an
// empty type.
TEST(OfflineCohereTranscribeModelTest, ModelTypeMustContainTheFamilyName) {
  OfflineCohereTranscribeModel inside(Config("encoder-type-inside"));
  EXPECT_EQ(inside.MaxSeqLen(), kMaxSeqLen);
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"encoder-type-underscore", "cohere_transcribe-03-2026"},
      {"encoder-type-capitals", "Cohere-Transcribe-03-2026"},
      {"encoder-no-type", ""},
  };
  for (const auto &[file, type] : refused) {
    // The message ends with a quoted echo of the given type and a newline, so an empty type shows
    // as ''.
    EXPECT_EXIT(OfflineCohereTranscribeModel(Config(file)), ExitedWithCode(255),
                ":InitEncoder:[0-9]+ Expect model type 'cohere-transcribe-03-2026'\\. Given: '" +
                    type + "'\n")
        << file;
  }
}

// Each case pairs one defective file with a good partner. The encoder checks run before the
// decoder is opened, so encoder messages come from InitEncoder and decoder ones from InitDecoder.
TEST(OfflineCohereTranscribeModelTest, RefusesCacheGeometryItCannotUse) {
  struct Case {
    std::string encoder, decoder, message;
  };
  const std::vector<Case> cases = {
      {"encoder-3d", "decoder",
       ":InitEncoder:[0-9]+ Expect 4-d for encoder output 0\\. Given: 3\n"},
      {"encoder", "decoder-4d",
       ":InitDecoder:[0-9]+ Expect 5-d for decoder output 1\\. Given: 4\n"},
      {"encoder", "decoder-3-layers", ":InitDecoder:[0-9]+ Expected num_layers 2\\. Given: 3\n"},
      {"encoder-dynamic", "decoder",
       ":InitEncoder:[0-9]+ Expect fixed sizes for axes 0 \\(num_layers\\) and 3 \\(hidden_size\\) "
       "of encoder output 0\\. Given: -1, 8\n"},
      {"encoder", "decoder-dynamic",
       ":InitDecoder:[0-9]+ Expect fixed sizes for axes 2 \\(num_heads\\) and 3 \\(max_seq_len\\) "
       "of decoder output 1\\. Given: -1, -1\n"},
  };
  for (const Case &c : cases) {
    EXPECT_EXIT(OfflineCohereTranscribeModel(Config(c.encoder, c.decoder)), ExitedWithCode(255),
                c.message)
        << c.encoder << " " << c.decoder;
  }
}

// Stderr is captured around construction alone. The last check requires the encoder's metadata
// dump to come before the decoder's geometry.
TEST(OfflineCohereTranscribeModelTest, DebugPrintsMetadataThenGeometry) {
  ::testing::internal::CaptureStderr();
  OfflineCohereTranscribeModel model(Config("encoder", "decoder", true));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::ContainsRegex(":InitEncoder:[0-9]+ ---encoder---\n"));
  for (const char *line :
       {"\nmodel_type=cohere-transcribe-03-2026\n", "\nvocab_size=40\n", "\nnum_mel_bins=128\n"}) {
    EXPECT_THAT(err, HasSubstr(line));
  }
  EXPECT_THAT(err, ::testing::ContainsRegex(
                       ":InitDecoder:[0-9]+ num_layers: 2\nmax_seq_len: 32\nnum_heads: 2\n"
                       "hidden_size: 8\nhead_dim: 4\nvocab_size: 40\n"));
  EXPECT_LT(err.find("---encoder---"), err.find("num_layers: "));
}

TEST(OfflineCohereTranscribeModelTest, IoBindingOnlyForCudaProviders) {
  // The match is a case-sensitive substring test, so "my-cuda" asks for CUDA while "CUDA" and
  // "cu-da" do not.
  for (const char *p : {"cuda", "cuda:provider.conf", "my-cuda"}) {
    EXPECT_TRUE(ProviderAsksForCuda(p)) << p;
  }
  for (const char *p : {"cpu", "", "CUDA", "Cuda", "cu-da", "xnnpack"}) {
    EXPECT_FALSE(ProviderAsksForCuda(p)) << p;
  }
  // This build has no CUDA: the sessions fall back to the CPU and so must the runs.
  OfflineCohereTranscribeModel model(Config("encoder", "decoder", false, "cuda"));
  EXPECT_FALSE(model.UseCuda());
}

// The encoder reports the tone (1000, 2000, 3000 Hz: 1, 2, 3) of each run of frames as a
// one-hot row, output 1 twice output 0.
TEST(OfflineCohereTranscribeModelTest, EncoderGivesTheToneOfEachRun) {
  OfflineCohereTranscribeModel model(Config());
  // The two 3000 Hz runs are split by a gap, so they fill two slots. The expected classes are 1,
  // 3, 3, 2.
  const testing::Tones tones = {{0, 0.2f},    {1000, 0.3f}, {0, 0.2f},    {3000, 0.3f}, {0, 0.1f},
                                {3000, 0.2f}, {0, 0.2f},    {2000, 0.3f}, {0, 0.2f}};
  auto [out0, out1] = model.ForwardEncoder(Features(tones));
  ASSERT_THAT(Shape(out0), ElementsAre(kLayers, 1, kSlots, kHidden));
  ASSERT_THAT(Shape(out1), ElementsAre(kLayers, 1, kSlots, kHidden));
  const std::vector<float> v0 = Floats(out0), v1 = Floats(out1);
  const std::vector<int> expected = {1, 3, 3, 2};
  for (int64_t layer = 0; layer < kLayers; ++layer) {
    for (int64_t slot = 0; slot < kSlots; ++slot) {
      // Slots past the four runs expect class 0, so their one-hot sits at h = 0. For example, slot
      // 5 expects v0 = 1 at h 0 and 0 elsewhere.
      const int tone = slot < 4 ? expected[slot] : 0;
      for (int64_t h = 0; h < kHidden; ++h) {
        // Row-major index into [layers, 1, slots, hidden]; the batch axis of size 1 drops out. For
        // example, layer 1, slot 2, h 3 gives (16 + 2) * 8 + 3 = 147.
        const size_t i = (layer * kSlots + slot) * kHidden + h;
        EXPECT_EQ(v0[i], h == tone ? 1.0f : 0.0f) << layer << " " << slot << " " << h;
        EXPECT_EQ(v1[i], 2 * v0[i]);
      }
    }
  }
}

// The decoder network's contract: token ids written into both caches at the offset, the
// initial caches untouched, one row of scores per token.
TEST(OfflineCohereTranscribeModelTest, DecoderUpdatesTheCachesAtTheOffset) {
  OfflineCohereTranscribeModel model(Config());
  auto [enc0, enc1] = model.ForwardEncoder(Features({{0, 0.2f}, {1000, 0.3f}, {0, 0.2f}}));
  std::vector<int64_t> prompt = kPrompt;
  std::vector<int64_t> offset = {0};
  // The model's caches are passed as views, because ForwardDecoder releases its inputs and the
  // zero caches must survive. The encoder outputs are viewed as well because the second step
  // reuses them.
  auto [scores, k, v] = model.ForwardDecoder(Int64Tensor(&prompt, {1, 9}),
                                             View(&model.SelfKCache()), View(&model.SelfVCache()),
                                             View(&enc0), View(&enc1), Int64Tensor(&offset, {}));
  ASSERT_THAT(Shape(scores), ElementsAre(1, 9, 40));
  // Row 8 holds the scores after the last prompt token: index 8 * 40 + 25 = 345.
  EXPECT_EQ(Floats(scores)[8 * 40 + kWordOne], 1.0f);  // the first word after the prompt

  std::vector<int64_t> token = {kWordOne};
  offset = {9};
  // The first step's caches are moved in and consumed. The offset says nine tokens are already
  // cached.
  auto [scores2, k2, v2] =
      model.ForwardDecoder(Int64Tensor(&token, {1, 1}), std::move(k), std::move(v), View(&enc0),
                           View(&enc1), Int64Tensor(&offset, {}));
  ASSERT_THAT(Shape(scores2), ElementsAre(1, 1, 40));
  EXPECT_EQ(Floats(scores2)[kEos], 0.0f);  // "." follows the last word with <|pnc|>
  EXPECT_EQ(Floats(scores2)[24], 1.0f);

  const std::vector<float> keys = Floats(k2), values = Floats(v2);
  for (int64_t pos = 0; pos < kMaxSeqLen; ++pos) {
    // Positions 0 to 8 expect the prompt ids, position 9 expects kWordOne, and the rest stay 0.
    // The value cache holds the same ids negated.
    const float id = pos < 9 ? static_cast<float>(kPrompt[pos]) : pos == 9 ? kWordOne : 0.0f;
    // Element 0 of position `pos` in layer 1, head 1: ((1 * 2 + 1) * 32) * 4 + pos * 4 = 384 + 4 *
    // pos.
    const size_t i = ((kLayers - 1) * kHeads + 1) * kMaxSeqLen * kHeadDim + pos * kHeadDim;
    EXPECT_EQ(keys[i], id) << pos;
    EXPECT_EQ(values[i], -id) << pos;
  }
  // The steps wrote new tensors and left the views' targets alone.
  EXPECT_THAT(Floats(model.SelfKCache()), ::testing::Each(0.0f));
  EXPECT_THAT(Floats(model.SelfVCache()), ::testing::Each(0.0f));
}

// The run through an IO binding (used with CUDA) gives what a plain run gives; here the
// outputs are bound to host memory.
TEST(OfflineCohereTranscribeModelTest, BoundRunGivesThePlainRunsOutputs) {
  ModelSession encoder(kModels + "encoder.onnx", 1, "cpu", false);
  ModelSession decoder(kModels + "decoder.onnx", 1, "cpu", false);
  const auto cpu = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);

  std::vector<Ort::Value> features;
  features.push_back(Features({{0, 0.2f}, {2000, 0.3f}, {0, 0.2f}}));
  const std::vector<Ort::Value> enc = encoder.Run(features);
  // One memory info per output, all host memory, so Floats can read the bound results directly.
  const std::vector<Ort::Value> bound_enc = encoder.RunWithBinding(features, {cpu, cpu});
  ASSERT_EQ(bound_enc.size(), 2u);
  EXPECT_EQ(Floats(bound_enc[1]), Floats(enc[1]));

  OfflineCohereTranscribeModel model(Config());
  std::vector<int64_t> prompt = kPrompt;
  std::vector<int64_t> offset = {0};
  std::vector<Ort::Value> inputs;
  inputs.push_back(Int64Tensor(&prompt, {1, 9}));
  inputs.push_back(View(&model.SelfKCache()));
  inputs.push_back(View(&model.SelfVCache()));
  // `enc` is const, so its tensors are cloned rather than moved into the inputs.
  inputs.push_back(CloneValue(enc[0]));
  inputs.push_back(CloneValue(enc[1]));
  inputs.push_back(Int64Tensor(&offset, {}));
  const std::vector<Ort::Value> plain = decoder.Run(inputs);
  const std::vector<Ort::Value> bound = decoder.RunWithBinding(inputs, {cpu, cpu, cpu});
  ASSERT_EQ(bound.size(), 3u);
  // All three decoder outputs, the scores and both caches, must match the plain run element by
  // element.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Floats(bound[i]), Floats(plain[i])) << i;
  // Binding more outputs than the model has is an error of the caller.
  EXPECT_THROW(encoder.RunWithBinding(features, {cpu, cpu, cpu}), Ort::Exception);
}

}  // namespace
}  // namespace trelvo
