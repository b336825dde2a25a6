// The NeMo greedy and modified beam searches on the generated models, fed with encoder
// frames whose tones make the tokens known: token k wins a frame that holds tone k once,
// the blank wins silence and repeats (see nemo-transducer-test-models.py).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "csrc/context-graph.h"
#include "csrc/model-session.h"
#include "csrc/offline-stream.h"
#include "csrc/offline-transducer-greedy-search-nemo-decoder.h"
#include "csrc/offline-transducer-modified-beam-search-nemo-decoder.h"

namespace trelvo {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kModels = std::string(TRELVO_TEST_MODELS_DIR) + "/nemo-transducer-test-models/";
constexpr float kSilence = -15.0f;
constexpr float kTone = 30.0f;
// Token ids of the generated models.
constexpr int64_t kOne = 0, kTwo = 1, kThree = 2, kFour = 3, kFor = 4;

// The mel bin of every tone of `model` ("rnnt" or "tdt"), as the generator wrote them.
std::vector<int32_t> ToneBins(const std::string &model) {
  // Each line of tones.txt is a model name followed by its four bins; the first line whose name
  // matches is used, and bins[k - 1] becomes the bin of tone k. A line with fewer than four
  // numbers leaves the rest at 0.
  std::ifstream is(kModels + "tones.txt");
  for (std::string line; std::getline(is, line);) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name != model) continue;
    std::vector<int32_t> bins(4);
    for (int32_t &b : bins) fields >> b;
    return bins;
  }
  // The failure is recorded but the test goes on: the zero bins still let EncoderOut build its
  // frames.
  ADD_FAILURE() << "no tone bins for " << model;
  return {0, 0, 0, 0};
}

// One CPU memory description, made on first use, serves every tensor the tests wrap around their
// own vectors; the tensors point into those vectors rather than copying them.
const Ort::MemoryInfo &Cpu() {
  static const Ort::MemoryInfo info =
      Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  return info;
}

// Encoder output [N, T, C] of utterances whose frame t holds tone pattern[t] (0: silence),
// the shorter ones padded with silence.
struct EncoderOut {
  // Values in [N, T, C] order. lengths and lengths32 hold the same lengths in the two integer
  // types Decode accepts.
  std::vector<float> values;
  std::vector<int64_t> lengths;
  std::vector<int32_t> lengths32;
  // Besides shaping the frames, this is the one-dimensional shape of the length tensors: its first
  // entry is N.
  std::array<int64_t, 3> shape{};

  EncoderOut(const std::vector<std::vector<int32_t>> &patterns, const std::string &model) {
    const std::vector<int32_t> bins = ToneBins(model);
    // The frame width of each generated encoder output: 128 for the TDT model, 80 for the plain
    // one, as in the model test's FeatureDim.
    const int64_t dim = model == "tdt" ? 128 : 80;
    int64_t t = 0;
    // T is the longest pattern. For example, patterns of 8, 4 and 0 frames give T = 8, and the two
    // shorter utterances are padded.
    for (const auto &p : patterns) t = std::max<int64_t>(t, p.size());
    shape = {static_cast<int64_t>(patterns.size()), t, dim};
    // Every value starts as silence, padding included, so only the tone bins need writing.
    values.assign(patterns.size() * t * dim, kSilence);
    for (size_t n = 0; n < patterns.size(); ++n) {
      lengths.push_back(patterns[n].size());
      lengths32.push_back(static_cast<int32_t>(patterns[n].size()));
      for (size_t i = 0; i < patterns[n].size(); ++i) {
        // Frame i of utterance n starts at (n * t + i) * dim. For example, n = 1, i = 3, t = 8 and
        // dim = 80 give 880, and the tone's bin is added to that. Pattern value 0 writes nothing
        // and stays silence.
        if (patterns[n][i] > 0) values[(n * t + i) * dim + bins[patterns[n][i] - 1]] = kTone;
      }
    }
  }

  // The tensor views values without copying, so this EncoderOut must outlive the Decode call.
  // Greedy and Beam take it by value as a parameter, which keeps it alive through the call.
  Ort::Value Frames() {
    return Ort::Value::CreateTensor<float>(Cpu(), values.data(), values.size(), shape.data(), 3);
  }
  Ort::Value Lengths() {
    return Ort::Value::CreateTensor<int64_t>(Cpu(), lengths.data(), lengths.size(), shape.data(),
                                             1);
  }
  Ort::Value Lengths32() {
    return Ort::Value::CreateTensor<int32_t>(Cpu(), lengths32.data(), lengths32.size(),
                                             shape.data(), 1);
  }
};

// Models run on one thread. The decoder defaults to the plain "decoder" network; the batch-of-one
// tests pass "decoder-batch1" instead.
std::unique_ptr<OfflineTransducerNeMoModel> Model(const std::string &encoder,
                                                  const std::string &joiner,
                                                  const std::string &decoder = "decoder") {
  OfflineModelConfig c;
  c.num_threads = 1;
  c.transducer.encoder_filename = kModels + encoder + ".onnx";
  c.transducer.decoder_filename = kModels + decoder + ".onnx";
  c.transducer.joiner_filename = kModels + joiner + ".onnx";
  return std::make_unique<OfflineTransducerNeMoModel>(c);
}

class NeMoDecodersTest : public ::testing::Test {
 protected:
  // The two shared models are loaded once for the whole suite and deleted in TearDownTestSuite.
  // Tests that need other joiners build their own models.
  static void SetUpTestSuite() {
    rnnt_ = Model("rnnt-encoder", "rnnt-joiner").release();
    tdt_ = Model("tdt-encoder", "tdt-joiner").release();
  }
  static void TearDownTestSuite() {
    delete rnnt_;
    delete tdt_;
  }

  static std::vector<OfflineTransducerDecoderResult> Greedy(const OfflineTransducerNeMoModel &m,
                                                            EncoderOut x, float penalty = 0) {
    OfflineTransducerGreedySearchNeMoDecoder d(&m, penalty, m.IsTDT());
    return d.Decode(x.Frames(), x.Lengths());
  }

  static std::vector<OfflineTransducerDecoderResult> Beam(const OfflineTransducerNeMoModel &m,
                                                          EncoderOut x, int32_t paths = 4,
                                                          OfflineStream **ss = nullptr,
                                                          int32_t n = 0) {
    // unk_id -1 bars no token, the blank penalty is 0 and the hotwords score is 1.5. The TDT flag
    // follows the model.
    OfflineTransducerModifiedBeamSearchNeMoDecoder d(&m, paths, -1, 0, m.IsTDT(), 1.5f);
    return d.Decode(x.Frames(), x.Lengths(), ss, n);
  }

  static OfflineTransducerNeMoModel *rnnt_;
  static OfflineTransducerNeMoModel *tdt_;
};

OfflineTransducerNeMoModel *NeMoDecodersTest::rnnt_ = nullptr;
OfflineTransducerNeMoModel *NeMoDecodersTest::tdt_ = nullptr;

// Tone k first appears on frames 1, 4 and 7, and each repeat must go to the blank. The long form
// holds tone 3 through frame 8, which a TDT step of 2 reaches.
const std::vector<int32_t> kOneTwoThree = {0, 1, 1, 0, 2, 2, 0, 3};
const std::vector<int32_t> kOneTwoThreeLong = {0, 1, 1, 0, 2, 2, 0, 3, 3};

TEST_F(NeMoDecodersTest, BothSearchesEmitEachToneOnceOnItsFirstFrame) {
  for (const auto &r : {Greedy(*rnnt_, EncoderOut({kOneTwoThree}, "rnnt"))[0],
                        Beam(*rnnt_, EncoderOut({kOneTwoThree}, "rnnt"))[0],
                        Beam(*rnnt_, EncoderOut({kOneTwoThree}, "rnnt"), 1)[0]}) {
    EXPECT_THAT(r.tokens, ElementsAre(kOne, kTwo, kThree));
    // Each timestamp is the first frame of its tone, because the repeat on the next frame scores
    // the blank highest.
    EXPECT_THAT(r.timestamps, ElementsAre(1, 4, 7));
    EXPECT_THAT(r.durations, IsEmpty());
    ASSERT_EQ(r.ys_log_probs.size(), 3u);
    // The tone makes its token near-certain, so each log probability is about 0.
    EXPECT_THAT(r.ys_log_probs, Each(::testing::FloatNear(0, 1e-5)));
  }
}

TEST_F(NeMoDecodersTest, TdtSearchesAdvanceByThePredictedDuration) {
  // Duration 2 everywhere: frames 0, 2, 4, 6, 8 are visited, frame 7 (the first of
  // "three") is skipped.
  for (const auto &r : {Greedy(*tdt_, EncoderOut({kOneTwoThreeLong}, "tdt"))[0],
                        Beam(*tdt_, EncoderOut({kOneTwoThreeLong}, "tdt"))[0],
                        Beam(*tdt_, EncoderOut({kOneTwoThreeLong}, "tdt"), 1)[0]}) {
    EXPECT_THAT(r.tokens, ElementsAre(kOne, kTwo, kThree));
    // Even frames only: tone 1 (frames 1 and 2) is met at 2, tone 2 (frames 4 and 5) at 4, silence
    // at 6, and tone 3 (frames 7 and 8) at 8.
    EXPECT_THAT(r.timestamps, ElementsAre(2, 4, 8));
    EXPECT_THAT(r.durations, ElementsAre(2, 2, 2));
  }
}

TEST_F(NeMoDecodersTest, TokensOnOneFrameAreCapped) {
  // Joiners whose blank never wins: the plain search moves on after 10 tokens on a frame,
  // the TDT greedy search after 5 tokens of duration 0 (the beam search after 10).
  const auto rnnt = Model("rnnt-encoder", "rnnt-joiner-no-blank");
  const auto tdt = Model("tdt-encoder", "tdt-joiner-no-blank");
  const struct {
    OfflineTransducerDecoderResult r;
    int32_t per_frame;
  } cases[] = {{Greedy(*rnnt, EncoderOut({{0, 0}}, "rnnt"))[0], 10},
               {Beam(*rnnt, EncoderOut({{0, 0}}, "rnnt"))[0], 10},
               {Greedy(*tdt, EncoderOut({{0, 0}}, "tdt"))[0], 5},
               // One path: the duration list holds only 0.
               {Beam(*tdt, EncoderOut({{0, 0}}, "tdt"), 1)[0], 10}};
  for (const auto &c : cases) {
    // For per_frame = 10, the expected timestamps are ten 0s followed by ten 1s: 20 tokens over
    // the two frames.
    std::vector<int32_t> expected(c.per_frame, 0);
    expected.resize(2 * c.per_frame, 1);
    EXPECT_THAT(c.r.timestamps, ElementsAreArray(expected));
    // Only TDT results carry durations, and each must be 0, since the cap and not a duration moved
    // the search on.
    if (!c.r.durations.empty()) {
      EXPECT_THAT(c.r.durations, Each(0.0f));
    }
  }
}

TEST_F(NeMoDecodersTest, BatchesDecodeEachUtteranceAlone) {
  // Lengths 8, 4 and 0 in an int32 tensor. The third utterance is all padding, and in the second,
  // tone 3 starts at frame 0 and tone 1 at frame 3.
  EncoderOut batch({kOneTwoThree, {3, 3, 0, 1}, {}}, "rnnt");
  OfflineTransducerGreedySearchNeMoDecoder greedy(rnnt_, 0, false);
  OfflineTransducerModifiedBeamSearchNeMoDecoder beam(rnnt_, 4, -1, 0, false, 1.5f);
  for (auto results : {greedy.Decode(batch.Frames(), batch.Lengths32()),
                       beam.Decode(batch.Frames(), batch.Lengths32(), nullptr, 0)}) {
    ASSERT_EQ(results.size(), 3u);
    EXPECT_THAT(results[0].tokens, ElementsAre(kOne, kTwo, kThree));
    EXPECT_THAT(results[1].tokens, ElementsAre(kThree, kOne));
    EXPECT_THAT(results[1].timestamps, ElementsAre(0, 3));
    EXPECT_THAT(results[2].tokens, IsEmpty());  // no frames
  }
}

TEST_F(NeMoDecodersTest, BeamSearchGivesNetworksOfOneRowTheirRowsInTurn) {
  // Networks whose declared batch is 1 get the waiting paths of all utterances one run
  // each, with the results of the batched runs.
  for (const std::string kind : {"rnnt", "tdt"}) {
    const auto one_row = Model(kind + "-encoder", kind + "-joiner-batch1", "decoder-batch1");
    const OfflineTransducerNeMoModel &batched = kind == "rnnt" ? *rnnt_ : *tdt_;
    for (int32_t paths : {1, 4}) {
      SCOPED_TRACE(kind + " " + std::to_string(paths));
      const std::vector<std::vector<int32_t>> patterns = {
          kOneTwoThreeLong, {3, 3, 0, 1}, {4, 0, 4, 4, 0, 2, 0, 1, 0}, {}};
      const auto expected = Beam(batched, EncoderOut(patterns, kind), paths);
      const auto results = Beam(*one_row, EncoderOut(patterns, kind), paths);
      ASSERT_EQ(results.size(), expected.size());
      for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].tokens, expected[i].tokens);
        EXPECT_EQ(results[i].timestamps, expected[i].timestamps);
        EXPECT_EQ(results[i].durations, expected[i].durations);
        // Log probabilities are compared exactly, so the row-by-row runs must reproduce the
        // batched numbers bit for bit.
        EXPECT_EQ(results[i].ys_log_probs, expected[i].ys_log_probs);
      }
      EXPECT_THAT(results[0].tokens, ElementsAre(kOne, kTwo, kThree));
    }
  }
}

TEST_F(NeMoDecodersTest, LengthsBeyondTheEncoderOutputAreClamped) {
  EncoderOut x({kOneTwoThree}, "rnnt");
  // Lengths() reads this vector when called, so T = 8 now goes with a claimed length of 100, and
  // the decoders must stop at 8.
  x.lengths = {100};
  EXPECT_THAT(Greedy(*rnnt_, x)[0].tokens, ElementsAre(kOne, kTwo, kThree));
  EXPECT_THAT(Beam(*rnnt_, x)[0].tokens, ElementsAre(kOne, kTwo, kThree));
}

TEST_F(NeMoDecodersTest, LengthsOfAnotherTypeAreFatal) {
  EncoderOut x({kOneTwoThree}, "rnnt");
  float length = 8;
  const int64_t one = 1;
  OfflineTransducerGreedySearchNeMoDecoder greedy(rnnt_, 0, false);
  EXPECT_EXIT(
      greedy.Decode(x.Frames(), Ort::Value::CreateTensor<float>(Cpu(), &length, 1, &one, 1)),
      ExitedWithCode(255), "Decode:.*Unsupported encoder_out_length data type: 1");
  OfflineTransducerModifiedBeamSearchNeMoDecoder beam(rnnt_, 4, -1, 0, false, 1.5f);
  EXPECT_EXIT(beam.Decode(x.Frames(), Ort::Value::CreateTensor<float>(Cpu(), &length, 1, &one, 1),
                          nullptr, 0),
              ExitedWithCode(255), "Unsupported encoder_out_length data type: 1");
}

TEST_F(NeMoDecodersTest, BlankPenaltyLowersTheBlankBeforeTheChoice) {
  // Silence: tokens -15, "for" -15.25, blank -3. A penalty of 13 lets "one" win.
  const OfflineTransducerDecoderResult r = Greedy(*rnnt_, EncoderOut({{0}}, "rnnt"), 13)[0];
  ASSERT_FALSE(r.tokens.empty());
  EXPECT_EQ(r.tokens[0], kOne);
  // The log probability is a log-softmax over the penalised scores: the four tokens other than
  // "for" at -15, "for" at -15.25 and the blank at -3 - 13 = -16. Of the tied tokens, "one", the
  // lowest id, is emitted.
  const double sum = 4 * std::exp(-15.0) + std::exp(-15.25) + std::exp(-16.0);
  EXPECT_NEAR(r.ys_log_probs[0], -15.0 - std::log(sum), 1e-4);
  // A negative penalty leaves the blank ahead, so nothing is emitted.
  EXPECT_THAT(Greedy(*rnnt_, EncoderOut({{0}}, "rnnt"), -13)[0].tokens, IsEmpty());
}

TEST_F(NeMoDecodersTest, LengthRewardComesFromTheStream) {
  const std::vector<int32_t> silence = {0, 0, 0};
  OfflineStream s;
  OfflineStream *ss[] = {&s};
  // A stream without the option gives no reward, and silence yields no tokens.
  EXPECT_THAT(Beam(*rnnt_, EncoderOut({silence}, "rnnt"), 4, ss, 1)[0].tokens, IsEmpty());

  // A reward above the tokens' deficit against the blank makes emitting pay.
  s.SetOption("length_reward", "15");
  // Tokens trail the blank by about 12 on silence, so a reward of 15 makes every step emit: 3
  // frames times the cap of 10 gives 30 tokens.
  EXPECT_THAT(Beam(*rnnt_, EncoderOut({silence}, "rnnt"), 4, ss, 1)[0].tokens.size(), 30u);

  for (const char *bad : {"nan", "inf"}) {
    s.SetOption("length_reward", bad);
    ::testing::internal::CaptureStderr();
    const auto r = Beam(*rnnt_, EncoderOut({silence}, "rnnt"), 4, ss, 1)[0];
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr(std::string("length_reward must be a finite number. Given: ") + bad +
                          ". Using 0"));
    // A value that is not finite is replaced by 0, so the result matches the one without a reward.
    EXPECT_THAT(r.tokens, IsEmpty());
  }
}

TEST_F(NeMoDecodersTest, EarlyCutSkipsRoundsThatCannotEnterTheBeam) {
  // Without a length reward a frame's token round is cut once the paths the blank moved
  // on outscore it; a reward too small to change the result turns the cut off.
  OfflineStream s;
  OfflineStream *ss[] = {&s};
  const auto decode = [&ss](const char *reward) {
    ss[0]->SetOption("length_reward", reward);
    // TotalStats counts network runs across all sessions, so the difference is the runs of this
    // one decode.
    const int64_t before = ModelSession::TotalStats().runs;
    const auto tokens = Beam(*rnnt_, EncoderOut({kOneTwoThree}, "rnnt"), 4, ss, 1)[0].tokens;
    return std::make_pair(tokens, ModelSession::TotalStats().runs - before);
  };
  const auto [cut, cut_runs] = decode("0");
  const auto [uncut, uncut_runs] = decode("1e-6");
  EXPECT_THAT(cut, ElementsAre(kOne, kTwo, kThree));
  EXPECT_EQ(cut, uncut);
  // The cut must save more than half of the runs without changing the tokens.
  EXPECT_LT(2 * cut_runs, uncut_runs);
}

TEST_F(NeMoDecodersTest, HotwordsTurnANearTie) {
  // Tone 4 scores "four" 0.25 above "for"; the hotword "for" ranks it 1.5 higher and its
  // path gains the graph's bonus.
  const std::vector<int32_t> four = {0, 4, 4, 0};
  OfflineStream plain;
  OfflineStream biased(
      {}, std::make_shared<ContextGraph>(std::vector<std::vector<int32_t>>{{4}}, 1.5f));
  OfflineStream *ss[] = {&plain, &biased};
  EncoderOut x({four, four}, "rnnt");
  OfflineTransducerModifiedBeamSearchNeMoDecoder beam(rnnt_, 4, -1, 0, false, 1.5f);
  const auto results = beam.Decode(x.Frames(), x.Lengths(), ss, 2);
  EXPECT_THAT(results[0].tokens, ElementsAre(kFour));
  EXPECT_THAT(results[1].tokens, ElementsAre(kFor));
  // The biased stream takes "for" at the tone's first frame, while the plain stream keeps "four".
  EXPECT_THAT(results[1].timestamps, ElementsAre(1));
}

TEST_F(NeMoDecodersTest, UnknownTokenIsNeverEmittedAndNoPathsGiveNothing) {
  // With unk_id set to "one", that token is never emitted, and the rest of the result stays as it
  // was.
  OfflineTransducerModifiedBeamSearchNeMoDecoder no_one(rnnt_, 4, kOne, 0, false, 1.5f);
  EncoderOut x({kOneTwoThree}, "rnnt");
  EXPECT_THAT(no_one.Decode(x.Frames(), x.Lengths(), nullptr, 0)[0].tokens,
              ElementsAre(kTwo, kThree));
  // Zero paths leave no candidates, so the result is empty.
  EXPECT_THAT(Beam(*rnnt_, EncoderOut({kOneTwoThree}, "rnnt"), 0)[0].tokens, IsEmpty());
}

}  // namespace
}  // namespace trelvo
