/*
 * Tests OfflineWhisperModel against small generated models under testing::kWhisperModels. It
 * covers metadata reading, refusal of inconsistent models (checking the init step and message of
 * the fatal exit), the debug log, the decoder's hand-back of its inputs with new caches, language
 * detection among candidates, and ComputeLanguageProbs. Config builds a single-threaded config
 * from model base names. RunDecoder feeds one token sequence at cache position 0 with the model's
 * initial zero caches, so each decoder test starts from the same state.
 */
#include "csrc/offline-whisper-model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "csrc/offline-whisper-test-utils.h"

namespace trelvo {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testing::kGerman;
using testing::Tones;

// Ids of the generated models.
constexpr int32_t kSot = 21, kEn = 22, kDe = 23, kFr = 24, kZh = 25, kJa = 26;

OfflineModelConfig Config(const std::string &encoder = "encoder",
                          const std::string &decoder = "decoder", bool debug = false) {
  OfflineModelConfig c;
  c.num_threads = 1;
  c.debug = debug;
  c.whisper.encoder = testing::kWhisperModels + encoder + ".onnx";
  c.whisper.decoder = testing::kWhisperModels + decoder + ".onnx";
  return c;
}

Ort::Value Features(const OfflineWhisperModel &model, const Tones &tones) {
  return testing::WhisperFeatures(model, tones);
}

TEST(OfflineWhisperModelTest, ReadsTheMetadata) {
  OfflineWhisperModel m(Config());
  EXPECT_EQ(m.NMels(), 80);
  EXPECT_EQ(m.TextCtx(), 448);
  // The start token, then en, then a third token: a multilingual model needs at least these three,
  // as a refusal case below shows.
  EXPECT_THAT(m.SotSequence(), ElementsAre(kSot, kEn, 28));
  EXPECT_EQ(m.Eot(), 20);
  EXPECT_EQ(m.Translate(), 27);
  EXPECT_EQ(m.NoTimestamps(), 30);
  // Derived rather than read: no_timestamps 30 + 1 = 31.
  EXPECT_EQ(m.TimestampBegin(), 31);
  EXPECT_TRUE(m.IsMultilingual());
  EXPECT_THAT(m.AllLanguageTokens(), ElementsAre(kEn, kDe, kFr, kZh, kJa));
  EXPECT_EQ(m.Lang2Id().at("ja"), kJa);
  EXPECT_EQ(m.Id2Lang().at(kFr), "fr");
  EXPECT_FALSE(m.HasAttention());
  EXPECT_TRUE(OfflineWhisperModel(Config("encoder", "decoder-attention")).HasAttention());

  // English only: no language keys needed, an empty table.
  OfflineWhisperModel en(Config("encoder-en"));
  EXPECT_FALSE(en.IsMultilingual());
  // An English-only model keeps a one-token start sequence, with no language or task token after
  // it.
  EXPECT_THAT(en.SotSequence(), ElementsAre(kSot));
  EXPECT_TRUE(en.Lang2Id().empty());
  EXPECT_TRUE(en.Id2Lang().empty());
  // A decoder without attention outputs never reads the alignment heads.
  EXPECT_FALSE(OfflineWhisperModel(Config("encoder-bad-alignment-heads")).HasAttention());
}

TEST(OfflineWhisperModelTest, RefusesModelsThatDoNotFit) {
  // Each case pairs model files with the init step expected as the log prefix and the message
  // expected after it.
  struct Case {
    std::string encoder, decoder, step, message;
  };
  // The cases follow the check order inside InitEncoder and InitDecoder. For example, encoder-ctx8
  // passes the encoder's bound (8 lies within 1 to 65536). It fails only in InitDecoder, where the
  // decoder's cache input declares 448 in dimension 2.
  const std::vector<Case> cases = {
      {"encoder-no-eot", "decoder", "InitEncoder", "'eot' does not exist in the metadata\n"},
      {"encoder-bad-n-mels", "decoder", "InitEncoder", "Invalid value -1 for 'n_mels'\n"},
      {"encoder-bad-sot-sequence", "decoder", "InitEncoder",
       "Invalid value '21,x,28' for 'sot_sequence'\n"},
      {"encoder-lang-mismatch", "decoder", "InitEncoder", "# lang_id: 3 != # lang_code: 2\n"},
      // A language and a task token must follow the start token of a multilingual model.
      {"encoder-short-sot-sequence", "decoder", "InitEncoder",
       "'sot_sequence' needs at least 3 tokens for this model. Given: 0\n"},
      {"encoder-en-empty-sot-sequence", "decoder", "InitEncoder",
       "'sot_sequence' needs at least 1 tokens for this model. Given: 0\n"},
      // Ids index rows of n_vocab logits; the timestamp rules need their order.
      {"encoder-eot-outside", "decoder", "InitEncoder",
       "Invalid value 1532 for 'eot': expect a token id below n_vocab 1532\n"},
      {"encoder-lang-outside", "decoder", "InitEncoder",
       "Invalid value 1532 for 'all_language_tokens': expect a token id below n_vocab 1532\n"},
      {"encoder-eot-after-no-timestamps", "decoder", "InitEncoder",
       "Expect eot < no_timestamps. Given: eot 30, no_timestamps 20\n"},
      // Sizes beyond any model's, or other than the networks declare.
      {"encoder-huge-n-mels", "decoder", "InitEncoder",
       "Invalid value 2147483647 for 'n_mels': expect 3 to 1024\n"},
      {"encoder-ctx8", "decoder", "InitDecoder",
       "Invalid value 8 for 'n_text_ctx': the decoder's input 'in_n_layer_self_k_cache' has "
       "size 448 in dimension 2\n"},
      // A declared 0 is a size, not an open axis.
      {"encoder", "decoder-ctx0", "InitDecoder",
       "Invalid value 448 for 'n_text_ctx': the decoder's input 'in_n_layer_self_k_cache' has "
       "size 0 in dimension 2\n"},
      {"encoder-bad-alignment-heads", "decoder-attention", "InitDecoder",
       "Invalid value -3 for 'n_alignment_heads'\n"},
  };
  for (const Case &c : cases) {
    // Each model must end the process with code 255 and print both "step:" and the message. The
    // streamed names identify the failing case.
    EXPECT_EXIT(OfflineWhisperModel(Config(c.encoder, c.decoder)), ExitedWithCode(255),
                AllOf(HasSubstr(c.step + ":"), HasSubstr(c.message)))
        << c.encoder << " " << c.decoder;
  }
}

TEST(OfflineWhisperModelTest, DebugReportsMetadataAndAlignmentHeads) {
  ::testing::internal::CaptureStderr();
  // The debug flag makes init print the encoder metadata. The attention decoder makes InitDecoder
  // report its head count, 0 for this encoder.
  OfflineWhisperModel m(Config("encoder-no-alignment-heads", "decoder-attention", true));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("InitEncoder:"));
  EXPECT_THAT(err, HasSubstr("---encoder---\n"));
  // The start sequence appears as the raw metadata text.
  EXPECT_THAT(err, HasSubstr("\nsot_sequence=21,22,28\n"));
  EXPECT_THAT(err, HasSubstr("Decoder has attention output with 0 alignment heads\n"));
}

// A decoder input of `ids` at cache position 0 with fresh caches.
WhisperDecoderOutput RunDecoder(OfflineWhisperModel *m, const std::vector<int64_t> &ids,
                                Ort::Value cross_k, Ort::Value cross_v) {
  // Views of the model's shared zero buffer, so every call starts from empty caches.
  auto [self_k, self_v] = m->GetInitialSelfKVCache();
  const std::array<int64_t, 2> shape = {1, static_cast<int64_t>(ids.size())};
  // Shape {1, N}: one batch row of N token ids.
  Ort::Value tokens = Ort::Value::CreateTensor<int64_t>(m->Allocator(), shape.data(), 2);
  std::copy(ids.begin(), ids.end(), tokens.GetTensorMutableData<int64_t>());
  const int64_t one = 1;
  // A one-element offset tensor. Writing 0 places the tokens at cache positions starting from 0.
  Ort::Value offset = Ort::Value::CreateTensor<int64_t>(m->Allocator(), &one, 1);
  *offset.GetTensorMutableData<int64_t>() = 0;
  return m->ForwardDecoder(std::move(tokens), std::move(self_k), std::move(self_v),
                           std::move(cross_k), std::move(cross_v), std::move(offset));
}

TEST(OfflineWhisperModelTest, DecoderHandsBackItsInputsAndNewCaches) {
  // Both decoder kinds run, because only the attention decoder yields a fourth output.
  for (const bool attention : {false, true}) {
    OfflineWhisperModel m(Config("encoder", attention ? "decoder-attention" : "decoder"));
    auto [cross_k, cross_v] = m.ForwardEncoder(Features(m, kGerman));
    const float *k_data = cross_k.GetTensorData<float>();
    const std::vector<int64_t> cross_shape = cross_k.GetTensorTypeAndShapeInfo().GetShape();
    ASSERT_EQ(cross_shape.size(), 4u);

    // Logits, the two new self caches, the cross tensors and offset handed back, and the attention
    // weights.
    auto [logits, k, v, k_back, v_back, offset, weights] =
        RunDecoder(&m, m.SotSequence(), std::move(cross_k), std::move(cross_v));
    // One row of 1532 logits for each of the three start-sequence tokens.
    EXPECT_THAT(logits.GetTensorTypeAndShapeInfo().GetShape(), ElementsAre(1, 3, 1532));
    EXPECT_THAT(k.GetTensorTypeAndShapeInfo().GetShape(), ElementsAre(2, 1, 448, 8));
    // With shape [2, 1, 448, 8], flat index 8 is layer 0, position 1, state 0.
    EXPECT_EQ(k.GetTensorData<float>()[8], kEn + 1);  // position 1 holds the language
    // The same data pointer shows that the cross key comes back as the very tensor passed in.
    EXPECT_EQ(k_back.GetTensorData<float>(), k_data);
    EXPECT_TRUE(v_back);
    EXPECT_EQ(*offset.GetTensorData<int64_t>(), 0);
    if (attention) {
      EXPECT_THAT(weights.GetTensorTypeAndShapeInfo().GetShape(),
                  ElementsAre(1, 2, 3, cross_shape[2]));
    } else {
      EXPECT_FALSE(weights);
    }
  }
}

// Logits narrower than n_vocab and attention weights of any kind come back as the
// decoder gives them; the initial caches are zeros of the declared shape.
TEST(OfflineWhisperModelTest, HandsBackNarrowLogitsAndAnyAttention) {
  // CheckLogits needs only a last dimension of at least 1, so 1522 columns pass although n_vocab
  // is 1532. The attention output is moved along with no shape check, so 3 dimensions pass too.
  for (const std::string decoder : {"decoder-narrow-dynamic-logits", "decoder-attention-3d"}) {
    OfflineWhisperModel m(Config("encoder", decoder));
    auto [cross_k, cross_v] = m.ForwardEncoder(Features(m, kGerman));
    auto [logits, k, v, k_back, v_back, offset, weights] =
        RunDecoder(&m, m.SotSequence(), std::move(cross_k), std::move(cross_v));
    const bool narrow = decoder == "decoder-narrow-dynamic-logits";
    EXPECT_THAT(logits.GetTensorTypeAndShapeInfo().GetShape(),
                ElementsAre(1, 3, narrow ? 1522 : 1532));
    if (narrow) {
      // The narrow decoder has no fourth output, so the weights are an empty value.
      EXPECT_FALSE(weights);
    } else {
      EXPECT_EQ(weights.GetTensorTypeAndShapeInfo().GetDimensionsCount(), 3u);
    }
  }
  OfflineWhisperModel m(Config());
  auto [k, v] = m.GetInitialSelfKVCache();
  EXPECT_THAT(v.GetTensorTypeAndShapeInfo().GetShape(), ElementsAre(2, 1, 448, 8));
  const float *zeros = k.GetTensorData<float>();
  // 2 layers × 448 positions × 8 states = 7168 values, all zero.
  EXPECT_TRUE(std::all_of(zeros, zeros + 2 * 448 * 8, [](float x) { return x == 0; }));
}

TEST(OfflineWhisperModelTest, DetectsTheLanguageAmongCandidates) {
  OfflineWhisperModel m(Config("encoder", "decoder", true));
  // Features from the German tones are expected to make de the most likely language.
  auto [cross_k, cross_v] = m.ForwardEncoder(Features(m, kGerman));
  const float *k_data = cross_k.GetTensorData<float>();
  std::vector<LangProb> probs;
  ::testing::internal::CaptureStderr();
  // Empty candidates make the search cover all five language tokens.
  EXPECT_EQ(m.DetectLanguageImpl(cross_k, cross_v, {}, &probs), kDe);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              AllOf(HasSubstr("DetectLanguageImpl:"), HasSubstr("Detected language: de\n")));
  // The cross tensors are the caller's again.
  EXPECT_EQ(cross_k.GetTensorData<float>(), k_data);
  ASSERT_TRUE(cross_v);

  // Probabilities of all languages, whatever the candidates.
  ASSERT_EQ(probs.size(), 5u);
  // Entries follow all_language_tokens (en, de, fr, zh, ja), so de is at index 1.
  EXPECT_EQ(probs[1].lang, "de");
  float sum = 0;
  for (const LangProb &p : probs) sum += p.prob;
  EXPECT_NEAR(sum, 1.0f, 1e-5f);
  EXPECT_GT(probs[1].prob, 0.9f);

  // Among candidates the largest logit wins; zh and ja tie and the first listed wins.
  EXPECT_EQ(m.DetectLanguageImpl(cross_k, cross_v, {kFr, kEn}, nullptr), kEn);
  // With ja first, the tie keeps ja, because only a strictly larger logit replaces the current
  // best.
  EXPECT_EQ(m.DetectLanguageImpl(cross_k, cross_v, {kJa, kZh}, &probs), kJa);
  EXPECT_EQ(m.DetectLanguageImpl(cross_k, cross_v, {kZh, kJa}, nullptr), kZh);
  // The last call passed nullptr, so probs still holds the five entries filled by the call before
  // it.
  EXPECT_EQ(probs.size(), 5u);
}

TEST(ComputeLanguageProbsTest, SoftmaxOverDistinctLanguages) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::unordered_map<int32_t, std::string> id2lang = {{1, "en"}, {2, "de"}};
  // Logits by id: 0 → 9, 1 → 0, 2 → log 3, 3 → 7.
  const std::vector<float> logits = {9, 0, std::log(3.0f), 7};
  std::vector<LangProb> probs = {{"old", 1}};
  // An id listed twice counts once; an id without a code takes part but is not listed.
  ComputeLanguageProbs(logits.data(), {1, 2, 1, 0}, id2lang, &probs);
  ASSERT_EQ(probs.size(), 2u);
  EXPECT_EQ(probs[0].lang, "en");
  // Ids 1, 2 and 0 take part, shifted by the largest value, 9. Their terms are e^-9, 3e^-9 and 1,
  // whose sum is (4 + e^9)/e^9, so en gets 1/(4 + e^9). Id 0 has no code, so it adds to the sum
  // but is not listed.
  EXPECT_NEAR(probs[0].prob, 1 / (4 + std::exp(9.0f)), 1e-6f);
  EXPECT_EQ(probs[1].lang, "de");
  EXPECT_NEAR(probs[1].prob, 3 / (4 + std::exp(9.0f)), 1e-6f);

  const std::vector<float> silent = {-inf, -inf, -inf};
  // All logits are -inf, so the largest is not finite. The list is cleared and left empty.
  ComputeLanguageProbs(silent.data(), {1, 2}, id2lang, &probs);
  EXPECT_TRUE(probs.empty());
  probs = {{"old", 1}};
  // Null logits return before the clear, so the old entry remains.
  ComputeLanguageProbs(nullptr, {1, 2}, id2lang, &probs);
  EXPECT_EQ(probs.size(), 1u);
  ComputeLanguageProbs(logits.data(), {1, 2}, id2lang, nullptr);  // nothing to fill
}

}  // namespace
}  // namespace trelvo
