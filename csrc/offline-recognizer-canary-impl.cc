/*
 * Implements the Canary recognizer one stream at a time. PostInit forces the model's feature
 * settings and fills the model metadata's language map from the "<|xx|>" symbols of the token
 * table. It then resolves the configured languages into src_lang_id_ and tgt_lang_id_ and checks
 * the vocabulary size and prompt symbols. SetConfig updates those ids again. Decoding runs the
 * encoder and builds the prompt, letting stream options override the stored ids. It feeds the
 * prompt one token per decoder step, then decodes greedily until end-of-text or a frame-based step
 * limit. An exception anywhere in a stream is logged, and that stream gets an empty result.
 */
#include "csrc/offline-recognizer-canary-impl.h"

#include <array>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <tuple>

#include "csrc/arg-max.h"
#include "csrc/finite-scores.h"
#include "csrc/log.h"
#include "csrc/onnx-utils.h"
#include "csrc/prompted-decoding.h"

namespace trelvo {
namespace {

constexpr char kSourceRole[] = "src";
constexpr char kTargetRole[] = "tgt";
constexpr char kFallbackLang[] = "en";
constexpr char kDecodeStream[] = "DecodeStream";

bool IsLowerAscii(char c) { return c >= 'a' && c <= 'z'; }

// The first `vocab_size` scores of decoder output 0, which must hold that many.
const float *Scores(const Ort::Value &scores, int32_t vocab_size) {
  const size_t n = scores.GetTensorTypeAndShapeInfo().GetElementCount();
  if (n < static_cast<size_t>(vocab_size)) {
    throw std::runtime_error("The Canary decoder gives " + std::to_string(n) +
                             " scores; expected at least " + std::to_string(vocab_size) +
                             " (vocab_size)");
  }
  return scores.GetTensorData<float>();
}

// The number of encoder frames: axis 1 of encoder output 0.
int64_t EncoderFrames(const Ort::Value &encoder_out_0) {
  const std::vector<int64_t> shape = encoder_out_0.GetTensorTypeAndShapeInfo().GetShape();
  if (shape.size() < 2) {
    throw std::runtime_error("The Canary encoder gives output 0 of rank " +
                             std::to_string(shape.size()) + "; expected at least 2");
  }
  return shape[1];
}

}  // namespace

bool IsCanaryLangToken(const std::string &symbol) {
  // The size test comes first, so the comparisons at offsets 2 to 5 stay in range.
  return symbol.size() == 6 && symbol.compare(0, 2, "<|") == 0 && symbol.compare(4, 2, "|>") == 0 &&
         IsLowerAscii(symbol[2]) && IsLowerAscii(symbol[3]);
}

// A warning is logged only for a non-empty code that is missing, so an empty code falls back
// silently. The result is -1 only when the map is empty.
int32_t ResolveCanaryLang(const std::unordered_map<std::string, int32_t> &lang2id,
                          const std::string &code, const char *role) {
  if (!code.empty()) {
    const auto it = lang2id.find(code);
    if (it != lang2id.end()) return it->second;
  }
  auto fallback = lang2id.find(kFallbackLang);
  if (fallback == lang2id.end()) {
    // When "en" is missing, the smallest id is chosen so the result does not depend on the
    // unordered map's iteration order. The first entry is always taken, and later ones replace it
    // only with a strictly smaller id.
    for (auto it = lang2id.begin(); it != lang2id.end(); ++it) {
      if (fallback == lang2id.end() || it->second < fallback->second) fallback = it;
    }
  }
  if (fallback == lang2id.end()) return -1;
  if (!code.empty()) {
    TRELVO_LOGE("Canary %s_lang '%s' is not offered by this model; falling back to '%s'", role,
                code.c_str(), fallback->first.c_str());
  }
  return fallback->second;
}

int32_t SelectCanaryFirstToken(const float *scores, int32_t vocab_size, int32_t eos, bool signal) {
  const int32_t best = ArgMax(scores, vocab_size);
  if (best != eos || !signal) return best;
  TRELVO_LOGE(
      "The first generated token is <|endoftext|> for audio that contains signal. Using the "
      "best non-eos token instead, otherwise the transcript would be empty (see issue #3919)");
  // Starting at eos marks that no other token has been seen yet. The strict > keeps the lowest
  // index among equal scores, so {0, 3, 1, 1} with eos 1 gives 2. With a vocabulary of only eos,
  // eos is returned.
  int32_t other = eos;
  for (int32_t i = 0; i < vocab_size; ++i) {
    if (i != eos && (other == eos || scores[i] > scores[other])) other = i;
  }
  return other;
}

// This is 1 plus 0.3 × frames truncated, so 100 frames allow 31 steps. It bounds the loop in
// Generate.
int64_t CanaryMaxSteps(int64_t num_frames) {
  // Written as the division by -100 it has always been: the rounding of that division
  // decides the count where 0.3 * num_frames is close to a whole number.
  return 1 - static_cast<int64_t>(std::trunc(static_cast<double>(num_frames) / -100.0 * 30.0));
}

// symbol_table_ and model_ read config_, so config_ must be declared before them for this
// initializer order to hold.
OfflineRecognizerCanaryImpl::OfflineRecognizerCanaryImpl(const OfflineRecognizerConfig &config)
    : OfflineRecognizerImpl(config),
      config_(config),
      symbol_table_(config_.model_config.tokens),
      model_(std::make_unique<OfflineCanaryModel>(config_.model_config)) {}

OfflineRecognizerCanaryImpl::~OfflineRecognizerCanaryImpl() = default;

void OfflineRecognizerCanaryImpl::PostInit() {
  // The reference is non-const because PostInit writes lang2id into the model's own metadata.
  // BuildPrompt and ResolveLanguages later read that map.
  OfflineCanaryModelMetaData &meta = model_->GetModelMetadata();
  FeatureExtractorConfig &f = config_.feat_config;
  f.feature_dim = meta.feat_dim;
  f.normalize_type = meta.normalize_type;
  f.dither = 0;
  f.remove_dc_offset = false;
  f.low_freq = 0;
  f.window_type = "hann";
  f.is_librosa = true;

  for (const auto &[symbol, id] : symbol_table_) {
    // The code is the two letters, so "<|de|>" maps "de" to its id.
    if (IsCanaryLangToken(symbol)) meta.lang2id[symbol.substr(2, 2)] = id;
  }
  if (meta.lang2id.empty()) {
    TRELVO_FATAL(
        "tokens.txt carries no canary language tokens <|xx|>; this does not look like a canary "
        "model. Language resolution is disabled.");
  }
  // This call must follow the map's construction, or every language would resolve to -1.
  ResolveLanguages();

  if (meta.vocab_size != symbol_table_.NumSymbols()) {
    TRELVO_FATAL("number of lines in tokens.txt %d != %d (vocab_size)", symbol_table_.NumSymbols(),
                 meta.vocab_size);
  }
  // Every prompt and every stream needs these symbols: checked once here rather than
  // failing each stream.
  RequireTaskPromptSymbols(symbol_table_, config_.model_config.tokens, false, "PostInit");
}

// Only the languages and the punctuation switch are copied. Re-resolving makes the new codes take
// effect, and an unknown code warns here.
void OfflineRecognizerCanaryImpl::SetConfig(const OfflineRecognizerConfig &config) {
  const OfflineCanaryModelConfig &given = config.model_config.canary;
  OfflineCanaryModelConfig &own = config_.model_config.canary;
  own.src_lang = given.src_lang;
  own.tgt_lang = given.tgt_lang;
  own.use_pnc = given.use_pnc;
  ResolveLanguages();
}

void OfflineRecognizerCanaryImpl::ResolveLanguages() {
  const std::unordered_map<std::string, int32_t> &lang2id = model_->GetModelMetadata().lang2id;
  const OfflineCanaryModelConfig &c = config_.model_config.canary;
  src_lang_id_ = ResolveCanaryLang(lang2id, c.src_lang, kSourceRole);
  tgt_lang_id_ = ResolveCanaryLang(lang2id, c.tgt_lang, kTargetRole);
}

void OfflineRecognizerCanaryImpl::DecodeStreams(OfflineStream **ss, int32_t n) const {
  for (int32_t i = 0; i < n; ++i) DecodeStream(ss[i]);
}

void OfflineRecognizerCanaryImpl::DecodeStream(OfflineStream *s) const {
  // The frames are copied because the encoder input tensor is built over this vector.
  std::vector<float> features = s->GetFrames();
  try {
    s->SetResult(Convert(Generate(*s, &features)));
  } catch (const std::exception &e) {
    LogDecodeStreamError(e, s->NumFrames());
    // A failed stream loses any earlier result.
    s->SetResult({});
  }
}

std::vector<int32_t> OfflineRecognizerCanaryImpl::BuildPrompt(const OfflineStream &s) const {
  const std::unordered_map<std::string, int32_t> &lang2id = model_->GetModelMetadata().lang2id;
  const auto language = [&](const char *key, const char *role, int32_t configured) {
    // An option that is present but empty still goes through resolution and falls back to "en",
    // overriding the configured id. Because resolution happens here on each call, an unknown code
    // warns at every decode.
    return s.HasOption(key) ? ResolveCanaryLang(lang2id, s.GetOption(key), role) : configured;
  };
  const int32_t src = language("src_lang", kSourceRole, src_lang_id_);
  const int32_t tgt = language("tgt_lang", kTargetRole, tgt_lang_id_);

  // PostInit checked the other symbols.
  const std::vector<std::string> symbols =
      TaskPrompt("", "", config_.model_config.canary.use_pnc, false);
  std::vector<int32_t> ids;
  ids.reserve(symbols.size());
  for (size_t i = 0; i < symbols.size(); ++i) {
    if (i == kPromptSourcePosition) {
      ids.push_back(src);
    } else if (i == kPromptTargetPosition) {
      ids.push_back(tgt);
    } else {
      ids.push_back(symbol_table_[symbols[i]]);
    }
  }
  return ids;
}

std::vector<int32_t> OfflineRecognizerCanaryImpl::Generate(const OfflineStream &s,
                                                           std::vector<float> *features) const {
  const OfflineCanaryModelMetaData &meta = model_->GetModelMetadata();
  const int32_t vocab_size = meta.vocab_size;
  // Signal is measured on the features before the encoder runs.
  const bool signal = HasSignal(*features);
  std::vector<Ort::Value> encoder_out = RunEncoder(features);
  // Encoder frames are scaled back by the subsampling factor before the step limit is computed.
  const int64_t num_frames = meta.subsampling_factor * EncoderFrames(encoder_out[0]);

  // After the encoder: a stream that fails there never resolves (and warns about) its
  // languages.
  const std::vector<int32_t> prompt = BuildPrompt(s);
  std::vector<Ort::Value> states = model_->GetInitialDecoderStates();
  Ort::Value scores{nullptr};
  // Each prompt token is its own decoder step at position i. Only the scores after the last prompt
  // token are used.
  for (size_t i = 0; i < prompt.size(); ++i) {
    std::tie(scores, states) =
        RunDecoderStep(prompt[i], static_cast<int32_t>(i), std::move(states), &encoder_out);
  }

  FiniteScoresCheck finite;
  // Each read of scores checks the length and then that the values are finite.
  const auto next_scores = [&]() {
    const float *p = Scores(scores, vocab_size);
    finite.Check(p, vocab_size, kDecodeStream);
    return p;
  };
  const int32_t eos = symbol_table_[kEndOfText];
  std::vector<int32_t> tokens = {SelectCanaryFirstToken(next_scores(), vocab_size, eos, signal)};
  const int64_t max_steps = CanaryMaxSteps(num_frames);
  // The first generated token goes in right after the prompt.
  const auto first_position = static_cast<int64_t>(prompt.size());
  // The first token was already chosen, so at most max_steps more are generated. The first loop
  // step feeds it at position prompt.size(). When the first token is eos, the loop does not run
  // and the result is empty.
  for (int64_t step = 1; step <= max_steps && tokens.back() != eos; ++step) {
    const auto position = static_cast<int32_t>(first_position + step - 1);
    std::tie(scores, states) =
        RunDecoderStep(tokens.back(), position, std::move(states), &encoder_out);
    tokens.push_back(ArgMax(next_scores(), vocab_size));
  }
  // The end token, or the last token of a transcript cut at the step limit.
  tokens.pop_back();
  return tokens;
}

std::vector<Ort::Value> OfflineRecognizerCanaryImpl::RunEncoder(
    std::vector<float> *features) const {
  const int64_t dim = config_.feat_config.feature_dim;
  // Integer division ignores any incomplete trailing frame. The length tensor is built over
  // num_frames, which lives until ForwardEncoder returns.
  int64_t num_frames = static_cast<int64_t>(features->size()) / dim;
  return model_->ForwardEncoder(TensorOver(features, {1, num_frames, dim}),
                                TensorOver(&num_frames, {1}));
}

std::pair<Ort::Value, std::vector<Ort::Value>> OfflineRecognizerCanaryImpl::RunDecoderStep(
    int32_t token, int32_t position, std::vector<Ort::Value> states,
    std::vector<Ort::Value> *encoder_out) const {
  // The decoder takes a [1, 2] pair of token and position, along with views of encoder outputs 0
  // and 2, so encoder_out is not consumed by any step.
  std::array<int32_t, 2> input = {token, position};
  return model_->ForwardDecoder(TensorOver(input.data(), {1, 2}), std::move(states),
                                View(&(*encoder_out)[0]), View(&(*encoder_out)[2]));
}

OfflineRecognitionResult OfflineRecognizerCanaryImpl::Convert(
    const std::vector<int32_t> &tokens) const {
  OfflineRecognitionResult r = TokensToResult(symbol_table_, tokens);
  // Inverse text normalization runs before the homophone replacer. Both change only the text, and
  // the tokens stay as decoded.
  r.text = ApplyHomophoneReplacer(ApplyInverseTextNormalization(std::move(r.text)));
  return r;
}

}  // namespace trelvo
