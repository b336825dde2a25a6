/*
 * Implements the recognizer declared in the matching header. Init checks the decoding method and
 * the token table, creates the greedy decoder over model_, and overwrites the feature settings in
 * config_, which CreateStream then hands to new streams. Each stream goes through PromptIds, the
 * silence check, a transpose to feature-major order, the encoder, the greedy decoder and Convert.
 * A language problem or a network exception stops only that stream.
 */
#include "csrc/offline-recognizer-cohere-transcribe-impl.h"

#include <exception>
#include <utility>

#include "csrc/log.h"
#include "csrc/offline-cohere-transcribe-greedy-search-decoder.h"
#include "csrc/offline-cohere-transcribe-model-config.h"
#include "csrc/onnx-utils.h"
#include "csrc/prompted-decoding.h"

namespace trelvo {
namespace {

// PromptIds logs under this name, so its messages read as coming from DecodeStream, which is what
// the tests match.
constexpr char kDecodeStream[] = "DecodeStream";

}  // namespace

std::vector<std::string> CohereTranscribePrompt(const std::string &language, bool use_punct,
                                                bool use_itn) {
  const std::string language_token = "<|" + language + "|>";
  // Source and target get the same token, so the prompt never asks for a target language other
  // than the spoken one.
  return TaskPrompt(language_token, language_token, use_punct, use_itn);
}

// Initialisers run in declaration order with config_ first, so symbol_table_ and model_ read the
// stored copy.
OfflineRecognizerCohereTranscribeImpl::OfflineRecognizerCohereTranscribeImpl(
    const OfflineRecognizerConfig &config)
    : OfflineRecognizerImpl(config),
      config_(config),
      symbol_table_(config_.model_config.tokens),
      model_(std::make_unique<OfflineCohereTranscribeModel>(config_.model_config)) {}

OfflineRecognizerCohereTranscribeImpl::~OfflineRecognizerCohereTranscribeImpl() = default;

void OfflineRecognizerCohereTranscribeImpl::Init() {
  if (config_.decoding_method != "greedy_search") {
    TRELVO_FATAL("Only greedy_search is supported at present for Cohere Transcribe. Given %s",
                 config_.decoding_method.c_str());
  }
  // Every prompt needs these symbols; checked once here rather than failing each stream.
  RequireTaskPromptSymbols(symbol_table_, config_.model_config.tokens, true, "Init");

  // The decoder keeps model_'s raw pointer. decoder_ is declared after model_, so it is destroyed
  // first.
  decoder_ = std::make_unique<OfflineCohereTranscribeGreedySearchDecoder>(model_.get());

  // Runs last and changes config_ in place, so a stream created before Init would carry the old
  // feature settings.
  SetCohereTranscribeFeatures(&config_.feat_config);
}

void OfflineRecognizerCohereTranscribeImpl::DecodeStreams(OfflineStream **ss, int32_t n) const {
  for (int32_t i = 0; i < n; ++i) DecodeStream(ss[i]);
}

std::vector<int64_t> OfflineRecognizerCohereTranscribeImpl::PromptIds(
    const OfflineStream &s) const {
  const OfflineCohereTranscribeModelConfig &c = config_.model_config.cohere_transcribe;
  std::string language = s.GetOption("language");
  // An empty option counts as absent, so the configured language is used.
  if (language.empty()) language = c.language;
  if (language.empty()) {
    TRELVO_LOGE_IN(kDecodeStream, "Please specify a language for Cohere Transcribe");
    return {};
  }
  if (!IsSupportedCohereLanguage(language)) {
    TRELVO_LOGE_IN(kDecodeStream,
                   "Invalid language: '%s'. Supported values: ar, de, el, en, es, fr, it, ja, "
                   "ko, nl, pl, pt, vi, zh",
                   language.c_str());
    return {};
  }
  // Any nonzero integer turns a switch on, and an absent or non-integer option falls back to the
  // configured value.
  const bool use_itn = s.GetOptionInt("use_itn", c.use_itn ? 1 : 0) != 0;
  const bool use_punct = s.GetOptionInt("use_punct", c.use_punct ? 1 : 0) != 0;
  // Only the language token at kPromptSourcePosition is checked next; the target position holds
  // the same token, so that one check covers both.
  const std::vector<std::string> symbols = CohereTranscribePrompt(language, use_punct, use_itn);
  // Init checked the other symbols.
  if (!symbol_table_.Contains(symbols[kPromptSourcePosition])) {
    TRELVO_LOGE_IN(kDecodeStream, "The token table has no symbol '%s' for language '%s'",
                   symbols[kPromptSourcePosition].c_str(), language.c_str());
    return {};
  }
  std::vector<int64_t> ids;
  ids.reserve(symbols.size());
  for (const std::string &symbol : symbols) ids.push_back(symbol_table_[symbol]);
  return ids;
}

void OfflineRecognizerCohereTranscribeImpl::DecodeStream(OfflineStream *s) const {
  const std::vector<int64_t> prompt = PromptIds(*s);
  // The failure is already logged, and the stream's previous result is left as it was.
  if (prompt.empty()) return;
  const int32_t eos = symbol_table_[kEndOfText];

  const int32_t dim = s->FeatureDim();
  const std::vector<float> frames = s->GetFrames();
  // For example, 190 frames of 128 features are 24320 values, which gives 190 frames.
  const auto num_frames = static_cast<int32_t>(frames.size() / dim);
  // Silent input gets a cleared result without any network run, and this also covers input with
  // zero frames.
  if (!HasSignal(frames)) {
    s->SetResult({});
    return;
  }

  // The encoder reads the features feature-major: [1, C, T].
  std::vector<float> features(frames.size());
  TransposeInto(frames.data(), num_frames, dim, num_frames, features.data());
  try {
    auto [encoder_out0, encoder_out1] =
        model_->ForwardEncoder(TensorOver(&features, {1, dim, num_frames}));
    const std::vector<OfflineCohereTranscribeDecoderResult> results =
        decoder_->Decode(std::move(encoder_out0), std::move(encoder_out1), prompt, eos, num_frames);
    // Only the first hypothesis is used, and no hypothesis gives an empty result.
    s->SetResult(results.empty() ? OfflineRecognitionResult{} : Convert(results[0].tokens));
  } catch (const std::exception &e) {
    // The result is left unchanged, so a stream decoded earlier keeps its text.
    LogDecodeStreamError(e, num_frames);
  }
}

OfflineRecognitionResult OfflineRecognizerCohereTranscribeImpl::Convert(
    const std::vector<int32_t> &tokens) const {
  OfflineRecognitionResult r = TokensToResult(symbol_table_, tokens);
  // Normalisation runs before homophone replacement and touches only the text; the tokens keep
  // their table symbols.
  r.text = ApplyHomophoneReplacer(ApplyInverseTextNormalization(std::move(r.text)));
  return r;
}

}  // namespace trelvo
