/*
 * Turns one stream's 128-bin features into a Qwen3-ASR transcript. Decode normalizes the features
 * and runs the conv front end, then the encoder under a mask that covers the expected audio
 * tokens. GenerateText reads the per-stream settings and builds the chat prompt with one
 * placeholder group per audio token; FitToCache shrinks the prompt when it exceeds the position
 * limit. Generate runs the whole prompt once, then one Step per token through the key/value cache,
 * and Transcript cuts the model's "language ...<asr_text>" head and decodes the ids. The prompt
 * pieces are encoded once at construction, while every draw advances the shared mutable sampler,
 * so the order in which streams are decoded can change sampled results.
 */
#include "csrc/offline-recognizer-qwen3-asr-impl.h"

#include <algorithm>
#include <array>
#include <utility>

#include "csrc/feature-normalize.h"
#include "csrc/log.h"
#include "csrc/onnx-utils.h"
#include "csrc/qwen3-asr-tensors.h"
#include "csrc/text-utils.h"

namespace trelvo {
namespace {

// Feature bins per frame; Decode rejects a frame buffer whose size is not a multiple of it.
constexpr int32_t kNumBins = 128;
// BuildPromptIds encodes kSystemHead, the hotwords and kUserHead as one string, then appends
// kAudioPad's ids once per audio token and then kPromptSuffix.
constexpr char kSystemHead[] = "<|im_start|>system\n";
constexpr char kUserHead[] = "<|im_end|>\n<|im_start|>user\n<|audio_start|>";
constexpr char kAudioPad[] = "<|audio_pad|>";
constexpr char kPromptSuffix[] = "<|audio_end|><|im_end|>\n<|im_start|>assistant\n";
constexpr char kLanguagePrefix[] = "language ";
constexpr char kAsrText[] = "<asr_text>";
// The three bytes that StripReplacementChars erases at each match, and that Transcript appends to
// the last token piece when undecoded bytes remain.
constexpr char kReplacement[] = "\xEF\xBF\xBD";
// The lines logged while an answer is generated belong to GenerateText, whichever of its
// helpers writes them.
constexpr char kGenerateText[] = "GenerateText";

// The transcript marker is looked for among this many first answer tokens.
constexpr size_t kMarkerWindow = 16;
// A repetition loop: at most kLoopIds distinct ids among the last kLoopWindow tokens.
constexpr size_t kLoopWindow = 64;
// Example: 64 final tokens alternating between two ids, or cycling through three ids, count as a
// loop; a fourth distinct id anywhere in the window does not.
constexpr size_t kLoopIds = 3;
// Hotwords that add this many tokens to the prompt head are worth a warning, as is a
// prompt that leaves room for fewer audio tokens than this per placeholder id.
constexpr int32_t kManyHotwordTokens = 48;
// CheckHotwordBudget compares the room left for audio ids with this count times PadLen(); with a
// one-id placeholder it warns below 32 positions.
constexpr int32_t kFewAudioTokens = 32;

// Logged under its own tag, so these lines appear apart from the GenerateText messages that
// precede them.
void LogMaxTotalLenSuggestions(int32_t max_total_len, int32_t model_limit) {
  const char *f = "Qwen3LogMaxTotalLenSuggestions";
  TRELVO_LOGE_IN(f, "The max_total_len (%d) caps prompt + audio KV (model limit %d). Suggestions:",
                 max_total_len, model_limit);
  TRELVO_LOGE_IN(f, "  1) Reduce hotwords: fewer or shorter hotwords shorten the prompt.");
  TRELVO_LOGE_IN(f, "  2) Shorten audio: shorter clips yield fewer audio_token_len.");
  TRELVO_LOGE_IN(f,
                 "  3) Re-export the Qwen3-ASR decoder ONNX with a larger max_total_len, raise "
                 "--qwen3-asr-max-total-len (up to the model limit), and/or increase "
                 "--qwen3-asr-max-new-tokens if generation is truncated.");
}

// The callers check this shape before they index into a model output.
std::vector<int64_t> TensorShape(const Ort::Value &v) {
  return v.GetTensorTypeAndShapeInfo().GetShape();
}

// Ends the answer when its last kLoopWindow tokens hold at most kLoopIds distinct ids:
// those tokens are removed from its end (true).
bool CutRepetitionLoop(std::vector<int64_t> *tokens) {
  const size_t n = tokens->size();
  // An answer shorter than the window is never treated as a loop.
  if (n < kLoopWindow) return false;
  std::vector<int64_t> ids;
  for (size_t i = n - kLoopWindow; i < n; ++i) {
    // Collects the window's distinct ids and gives up as soon as a fourth one appears.
    if (std::find(ids.begin(), ids.end(), (*tokens)[i]) != ids.end()) continue;
    if (ids.size() == kLoopIds) return false;
    ids.push_back((*tokens)[i]);
  }
  TRELVO_LOGE_IN(kGenerateText,
                 "qwen3-asr: decode collapsed into a repetition loop after %d tokens; truncating "
                 "the repetition",
                 static_cast<int32_t>(n));
  // Pops only while the last token is one of the loop ids, and at most kLoopWindow of them, so
  // text before the loop survives.
  for (size_t removed = 0; removed < kLoopWindow && !tokens->empty() &&
                           std::find(ids.begin(), ids.end(), tokens->back()) != ids.end();
       ++removed) {
    tokens->pop_back();
  }
  return true;
}

}  // namespace

// Why generation ended.
enum class OfflineRecognizerQwen3ASRImpl::Stop {
  kEndOfSequence,
  kRepetition,
  // The loop ran until the token count reached max_new_tokens.
  kMaxNewTokens,
  // The context reached the position limit before max_new_tokens tokens were produced.
  kCacheFull,
  kNoLogits,  // the decoder gave no row to sample from
};

// The generation settings of one stream.
struct OfflineRecognizerQwen3ASRImpl::Settings {
  // A stream value below 1 falls back to the configured value.
  int32_t max_new_tokens = 0;
  float temperature = 0;
  float top_p = 0;
  // Comma-separated; a stream that sets the option, even to an empty string, replaces the
  // configured hotwords.
  std::string hotwords;
  std::string language;  // empty: the model states the language itself
  // 0 or less means the model's own limit; larger values are capped at that limit in GenerateText.
  int32_t max_total_len = 0;
};

// Example: 250 frames give r = 50 and 13 * 2 + (49 / 8 + 1) = 33 tokens; 100 frames give 13;
// negative results are clamped to 0.
int32_t Qwen3ExpectedAudioTokens(int32_t frames) {
  const int32_t r = frames % 100;
  return std::max(0, 13 * (frames / 100) + (r >= 1 ? (r - 1) / 8 + 1 : 0));
}

// Returns an empty string when no word remains, which makes GenerateText skip CheckHotwordBudget.
std::string JoinHotwords(const std::string &text) {
  std::string ans;
  for (const std::string &word : SplitByComma(text)) {
    if (!ans.empty()) ans += ' ';
    ans += word;
  }
  return ans;
}

// After each erase the search resumes at the same position, because the bytes that followed have
// shifted into it.
void StripReplacementChars(std::string *text) {
  for (size_t pos = text->find(kReplacement); pos != std::string::npos;
       pos = text->find(kReplacement, pos)) {
    text->erase(pos, 3);
  }
}

// The initializers read config_ rather than config, which works because config_ is declared before
// model_ and tokenizer_.
OfflineRecognizerQwen3ASRImpl::OfflineRecognizerQwen3ASRImpl(const OfflineRecognizerConfig &config)
    : OfflineRecognizerImpl(config),
      config_(config),
      model_(std::make_unique<OfflineQwen3ASRModel>(config_.model_config)),
      tokenizer_(std::make_unique<QwenAsrTokenizer>(config_.model_config.qwen3_asr.tokenizer)),
      sampler_(config_.model_config.qwen3_asr.seed) {
  // The ids are cached so that each decode reuses them instead of re-encoding the fixed pieces.
  InitPromptTemplateIds();
}

OfflineRecognizerQwen3ASRImpl::~OfflineRecognizerQwen3ASRImpl() = default;

// The placeholder may encode to several ids (PadLen()); the transcript marker must be a single
// known id, because Transcript and the forced-language prompt search for that one id.
void OfflineRecognizerQwen3ASRImpl::InitPromptTemplateIds() {
  audio_pad_ids_ = tokenizer_->Encode(kAudioPad);
  if (audio_pad_ids_.empty()) TRELVO_FATAL("Failed to tokenize <|audio_pad|> for qwen3-asr prompt");
  prompt_suffix_ids_ = tokenizer_->Encode(kPromptSuffix);
  asr_text_id_ = tokenizer_->TokenId(kAsrText);
  if (asr_text_id_ < 0) TRELVO_FATAL("Failed to locate <asr_text> token id for qwen3-asr");
}

// Streams yield kNumBins values per frame, which is what Decode divides by.
std::unique_ptr<OfflineStream> OfflineRecognizerQwen3ASRImpl::CreateStream() const {
  return std::make_unique<OfflineStream>(WhisperTag{kNumBins, true});
}

// No batching: each stream runs alone and reads its own options.
void OfflineRecognizerQwen3ASRImpl::DecodeStreams(OfflineStream **ss, int32_t n) const {
  for (int32_t i = 0; i < n; ++i) Decode(ss[i]);
}

// Example: 3 audio tokens with a one-id placeholder give head ids, 3 pad ids and the suffix ids;
// before is the head's length and audio_len is 3 groups, not ids.
OfflineRecognizerQwen3ASRImpl::Prompt OfflineRecognizerQwen3ASRImpl::BuildPromptIds(
    const std::string &system_text, const std::string &language, int32_t audio_token_count) const {
  Prompt p;
  // The hotwords are encoded inside the head, so before includes them, which CheckHotwordBudget
  // relies on.
  p.ids = tokenizer_->Encode(kSystemHead + system_text + kUserHead);
  p.before = static_cast<int32_t>(p.ids.size());
  p.audio_len = audio_token_count;
  p.ids.reserve(p.ids.size() + audio_pad_ids_.size() * audio_token_count +
                prompt_suffix_ids_.size());
  for (int32_t i = 0; i < audio_token_count; ++i) {
    p.ids.insert(p.ids.end(), audio_pad_ids_.begin(), audio_pad_ids_.end());
  }
  p.ids.insert(p.ids.end(), prompt_suffix_ids_.begin(), prompt_suffix_ids_.end());
  // The forced language and the marker become the start of the assistant's answer, so generation
  // begins inside the transcript.
  if (!language.empty()) {
    const std::vector<int64_t> forced = tokenizer_->Encode(kLanguagePrefix + language);
    p.ids.insert(p.ids.end(), forced.begin(), forced.end());
    p.ids.push_back(asr_text_id_);
  }
  return p;
}

void OfflineRecognizerQwen3ASRImpl::Decode(OfflineStream *s) const {
  std::vector<float> frames = s->GetFrames();
  const auto num_frames = static_cast<int32_t>(frames.size() / kNumBins);
  // An empty buffer, a partial frame or fewer than two frames gives an empty result without
  // running the model.
  if (frames.empty() || frames.size() % kNumBins != 0 || num_frames < 2) {
    s->SetResult({});
    return;
  }
  NormalizeWhisperLogMel(frames.data(), num_frames, kNumBins);
  // The normalized frames are passed as a [1, num_frames, 128] tensor.
  Ort::Value conv_out = model_->ForwardConvFrontend(TensorOver(&frames, {1, num_frames, kNumBins}));
  const std::vector<int64_t> conv_shape = TensorShape(conv_out);
  if (conv_shape.size() < 3 || conv_shape[1] <= 0) {
    s->SetResult({});
    return;
  }
  const int64_t conv_frames = conv_shape[1];
  const int32_t expected = Qwen3ExpectedAudioTokens(num_frames);
  // Example: 250 feature frames expect 33 tokens; if the front end gives 40 frames, only 33 are
  // valid.
  const auto valid = static_cast<int32_t>(std::min<int64_t>(conv_frames, expected));

  const std::array<int64_t, 2> mask_shape = {1, conv_frames};
  Ort::Value mask =
      Ort::Value::CreateTensor<bool>(model_->Allocator(), mask_shape.data(), mask_shape.size());
  bool *m = mask.GetTensorMutableData<bool>();
  // Every conv frame starts masked out, then the first valid ones are enabled.
  std::fill(m, m + conv_frames, false);
  std::fill(m, m + valid, true);
  Ort::Value audio = model_->ForwardEncoder(std::move(conv_out), std::move(mask));
  if (config_.model_config.debug) {
    TRELVO_LOGE(
        "qwen3-asr: feat_frames=%d conv_frames=%d expected_audio_tokens=%d "
        "valid_audio_tokens=%d",
        num_frames, static_cast<int32_t>(conv_frames), expected, valid);
  }
  // The valid count, not the full conv length, sets how many placeholders the prompt gets.
  OfflineRecognitionResult r = GenerateText(std::move(audio), valid, *s);
  r.text = ApplyHomophoneReplacer(std::move(r.text));
  s->SetResult(r);
}

OfflineRecognizerQwen3ASRImpl::Settings OfflineRecognizerQwen3ASRImpl::ReadSettings(
    const OfflineStream &s) const {
  const OfflineQwen3ASRModelConfig &c = config_.model_config.qwen3_asr;
  Settings st;
  st.max_new_tokens = s.GetOptionInt("max_new_tokens", c.max_new_tokens);
  if (st.max_new_tokens < 1) st.max_new_tokens = c.max_new_tokens;
  st.temperature = s.GetOptionFloat("temperature", c.temperature);
  st.top_p = s.GetOptionFloat("top_p", c.top_p);
  st.hotwords = s.HasOption("hotwords") ? s.GetOption("hotwords") : c.hotwords;
  // Unlike the other settings, language has no configured fallback: without the option the model
  // names the language itself.
  st.language = s.GetOption("language");
  st.max_total_len = s.GetOptionInt("max_total_len", c.max_total_len);
  return st;
}

OfflineRecognitionResult OfflineRecognizerQwen3ASRImpl::GenerateText(Ort::Value audio,
                                                                     int32_t audio_token_len,
                                                                     const OfflineStream &s) const {
  const Settings st = ReadSettings(s);
  bool all_silent = false;
  // Trailing silent frames may be trimmed, so the token count is lowered to the new frame count;
  // all-silent audio ends with an empty result.
  audio = TrimTrailingSilentFrames(std::move(audio), model_->Allocator(), &all_silent);
  const std::vector<int64_t> shape = TensorShape(audio);
  if (shape.size() == 3 && shape[1] > 0 && shape[1] < audio_token_len) {
    audio_token_len = static_cast<int32_t>(shape[1]);
  }
  if (all_silent) audio_token_len = 0;
  if (config_.model_config.debug) {
    const auto dim = [&shape](size_t i) {
      return i < shape.size() ? static_cast<int32_t>(shape[i]) : -1;
    };
    TRELVO_LOGE_IN(kGenerateText,
                   "qwen3-asr: audio_features shape=[%d,%d,%d] abs_max=%f audio_token_len=%d",
                   dim(0), dim(1), dim(2), TensorAbsMax(audio), audio_token_len);
  }
  if (audio_token_len <= 0) return {};

  const std::string system_text = JoinHotwords(st.hotwords);
  Prompt prompt = BuildPromptIds(system_text, st.language, audio_token_len);
  if (prompt.ids.empty()) return {};
  const int32_t model_limit = model_->MaxTotalLen();
  // Example: a setting of 4096 with a model limit of 2048 gives 2048, and a setting of 0 also
  // gives 2048.
  const int32_t limit =
      st.max_total_len > 0 ? std::min(st.max_total_len, model_limit) : model_limit;
  if (!system_text.empty()) CheckHotwordBudget(prompt.before, limit, model_limit);
  // FitToCache runs only when the prompt alone exceeds the limit; only then is room reserved for
  // max_new_tokens.
  if (static_cast<int64_t>(prompt.ids.size()) > limit &&
      !FitToCache(&prompt, &audio, limit, model_limit, st.max_new_tokens)) {
    return {};
  }

  std::vector<int64_t> tokens;
  // Generate's stop reason tells Transcript whether the answer may have been cut short.
  const Stop stop = Generate(prompt.ids, &audio, limit, st, &tokens);
  return Transcript(tokens, stop, !st.language.empty());
}

// The scaffold is the head encoded without hotwords. Example: before 70 and scaffold 20 give 50
// added tokens, at least 48, so it warns.
void OfflineRecognizerQwen3ASRImpl::CheckHotwordBudget(int32_t before, int32_t limit,
                                                       int32_t model_limit) const {
  const auto scaffold =
      static_cast<int32_t>(tokenizer_->Encode(std::string(kSystemHead) + kUserHead).size());
  const int32_t added = std::max(0, before - scaffold);
  const auto suffix_len = static_cast<int32_t>(prompt_suffix_ids_.size());
  // It also warns when the positions left after the head and suffix hold fewer than 32
  // placeholders.
  const bool warn =
      added >= kManyHotwordTokens || limit - suffix_len - before < kFewAudioTokens * PadLen();
  if (config_.model_config.debug || warn) {
    TRELVO_LOGE_IN(
        kGenerateText,
        "qwen3-asr: hotwords add %d tokenizer tokens in the prompt head (before_audio=%d, "
        "scaffold_without_hotwords=%d).",
        added, before, scaffold);
  }
  if (warn) LogMaxTotalLenSuggestions(limit, model_limit);
}

// after counts the suffix and any forced-language ids. Example: limit 1000, before 30, after 10,
// reserve 200 and a one-id placeholder keep 760 placeholders.
bool OfflineRecognizerQwen3ASRImpl::FitToCache(Prompt *prompt, Ort::Value *audio, int32_t limit,
                                               int32_t model_limit, int32_t reserve) const {
  const int32_t pad_len = PadLen();
  const auto context_len = static_cast<int32_t>(prompt->ids.size());
  const int32_t before = prompt->before;
  const int32_t after = std::max(0, context_len - pad_len * prompt->audio_len - before);
  // Negative when the parts around the audio already exceed the limit, so no placeholder count can
  // help.
  if ((limit - after - before) / pad_len < 0) {
    TRELVO_LOGE_IN(kGenerateText,
                   "qwen3-asr prompt scaffold exceeds max_total_len: before=%d after=%d "
                   "max_total_len=%d",
                   before, after, limit);
    LogMaxTotalLenSuggestions(limit, model_limit);
    return false;
  }
  // The answer needs room too: a prompt that fills the cache leaves none to generate in.
  const int32_t keep = (limit - after - before - reserve) / pad_len;
  if (keep <= 0) {
    TRELVO_LOGE_IN(kGenerateText,
                   "qwen3-asr max_total_len=%d leaves no room for audio placeholders (before=%d "
                   "after=%d) after reserving %d positions for --qwen3-asr-max-new-tokens",
                   limit, before, after, reserve);
    LogMaxTotalLenSuggestions(limit, model_limit);
    return false;
  }
  TRELVO_LOGE_IN(kGenerateText,
                 "qwen3-asr: context_len (%d) exceeds max_total_len (%d). Truncating audio "
                 "placeholders: audio_token_len=%d -> keep_audio=%d (before=%d after=%d).",
                 context_len, limit, prompt->audio_len, keep, before, after);
  LogMaxTotalLenSuggestions(limit, model_limit);
  // Rebuilds the prompt as the head, keep placeholder groups and the original tail, dropping the
  // placeholders past keep.
  std::vector<int64_t> ids(prompt->ids.begin(), prompt->ids.begin() + before);
  for (int32_t i = 0; i < keep; ++i)
    ids.insert(ids.end(), audio_pad_ids_.begin(), audio_pad_ids_.end());
  ids.insert(ids.end(), prompt->ids.end() - after, prompt->ids.end());
  prompt->ids = std::move(ids);
  prompt->audio_len = keep;
  *audio = TruncateAudioFrames(std::move(*audio), keep, model_->Allocator());
  return true;
}

// Positions start at first_position: 0 for the prompt, context_len for each later token. The
// all-ones tensor marks every input id as attended.
std::pair<Ort::Value, KvDeltas> OfflineRecognizerQwen3ASRImpl::Step(const std::vector<int64_t> &ids,
                                                                    int64_t first_position,
                                                                    Ort::Value *audio,
                                                                    KvCache *cache) const {
  const auto n = static_cast<int64_t>(ids.size());
  std::vector<int64_t> input_ids = ids;
  std::vector<int64_t> ones(ids.size(), 1);
  Ort::Value positions = MakeCachePositions(model_->Allocator(), n);
  int64_t *p = positions.GetTensorMutableData<int64_t>();
  for (int64_t i = 0; i < n; ++i) p[i] += first_position;
  auto out = model_->ForwardLLM(TensorOver(&input_ids, {1, n}), View(audio),
                                TensorOver(&ones, {1, n}), &positions, cache);
  // The new keys and values are written into the cache at these positions, so the next Step sees
  // them.
  model_->ApplyKvDeltaInplace(cache, out.second, positions);
  return out;
}

OfflineRecognizerQwen3ASRImpl::Stop OfflineRecognizerQwen3ASRImpl::Generate(
    const std::vector<int64_t> &ids, Ort::Value *audio, int32_t limit, const Settings &st,
    std::vector<int64_t> *tokens) const {
  KvCache cache = model_->CreateEmptyKVCache();
  auto context_len = static_cast<int32_t>(ids.size());
  FiniteScoresCheck finite;
  const int64_t first =
      FirstToken(Step(ids, 0, audio, &cache).first, context_len, limit, st, &finite);
  if (first < 0) return Stop::kNoLogits;
  // The answer ends when the cache is full: no more tokens than that, whatever the option.
  tokens->reserve(std::min(st.max_new_tokens, std::max(1, limit - context_len + 1)));
  tokens->push_back(first);

  const int64_t eos = tokenizer_->EosTokenId();
  int32_t step = 1;
  // step counts the tokens produced so far; each pass adds at most one and moves the next position
  // on by one.
  for (; step < st.max_new_tokens && context_len < limit; ++step) {
    // Logged before the last permitted step, even if that step then produces EOS.
    if (step + 1 == st.max_new_tokens) {
      TRELVO_LOGE_IN(kGenerateText,
                     "Result is truncated. max_new_tokens %d is too small for this audio input. "
                     "Please either use a shorter audio or use a larger max_new_tokens",
                     st.max_new_tokens);
    }
    const Ort::Value logits = Step({tokens->back()}, context_len, audio, &cache).first;
    const std::vector<int64_t> shape = TensorShape(logits);
    if (shape.size() < 3 || shape[1] < 1) return Stop::kNoLogits;
    // The last time row predicts the next token.
    const FloatSpan row = LogitsRow(logits, shape[1] - 1);
    CheckFinite(row, &finite);
    // FirstToken makes the same call again with eos as its last argument when it retries.
    const int64_t token = sampler_.SampleToken(row, st.temperature, st.top_p, -1);
    // EOS ends the answer and is never appended to the tokens.
    if (token == eos) return Stop::kEndOfSequence;
    tokens->push_back(token);
    ++context_len;
    if (CutRepetitionLoop(tokens)) return Stop::kRepetition;
  }
  // The loop stopped because the context reached the limit, not because of the token count.
  if (step < st.max_new_tokens) {
    TRELVO_LOGE_IN(kGenerateText,
                   "qwen3-asr: the key/value cache is full (max_total_len=%d) after %d generated "
                   "tokens; the result is truncated",
                   limit, static_cast<int32_t>(tokens->size()));
    LogMaxTotalLenSuggestions(limit, model_->MaxTotalLen());
    return Stop::kCacheFull;
  }
  return Stop::kMaxNewTokens;
}

void OfflineRecognizerQwen3ASRImpl::CheckFinite(const FloatSpan &row, FiniteScoresCheck *finite) {
  // A row without data is skipped, and the warning is given at most once per check object, which
  // Generate creates for each stream.
  if (row.data && !finite->Warned() && !row.AllFinite()) finite->Warn(kGenerateText);
}

int64_t OfflineRecognizerQwen3ASRImpl::FirstToken(const Ort::Value &logits, int32_t context_len,
                                                  int32_t limit, const Settings &st,
                                                  FiniteScoresCheck *finite) const {
  const std::vector<int64_t> shape = TensorShape(logits);
  if (shape.size() < 3) return -1;
  // The logits must cover every prompt position, because row context_len - 1 predicts the first
  // answer token.
  if (shape[1] <= context_len - 1) {
    if (config_.model_config.debug) {
      TRELVO_LOGE_IN(
          kGenerateText,
          "qwen3-asr: logits time_dim (%d) < context_len (%d); cannot sample first token",
          static_cast<int32_t>(shape[1]), context_len);
    }
    return -1;
  }
  const FloatSpan row = LogitsRow(logits, context_len - 1);
  CheckFinite(row, finite);
  const int64_t token = sampler_.SampleToken(row, st.temperature, st.top_p, -1);
  const int64_t eos = tokenizer_->EosTokenId();
  if (token != eos) return token;
  if (config_.model_config.debug) {
    TRELVO_LOGE_IN(kGenerateText,
                   "qwen3-asr: first token is EOS (eos_id=%d). logits_abs_max=%f context_len=%d "
                   "max_total_len=%d",
                   static_cast<int32_t>(eos), TensorAbsMax(logits), context_len, limit);
  }
  // An EOS first token is drawn again with eos passed; a second EOS yields -1, which Generate
  // reports as kNoLogits with no tokens.
  const int64_t again = sampler_.SampleToken(row, st.temperature, st.top_p, eos);
  return again == eos ? -1 : again;
}

OfflineRecognitionResult OfflineRecognizerQwen3ASRImpl::Transcript(
    const std::vector<int64_t> &tokens, Stop stop, bool language_forced) const {
  std::vector<int64_t> out = tokens;
  const auto window_end = tokens.begin() + std::min(kMarkerWindow, tokens.size());
  const auto marker = std::find(tokens.begin(), window_end, asr_text_id_);
  // The model's own head is cut only when the marker is among the first 16 tokens but not the
  // first, and the decoded head reads "language ...<asr_text>"; otherwise every token is kept.
  if (marker != window_end && marker != tokens.begin()) {
    const std::string head = tokenizer_->Decode(std::vector<int64_t>(tokens.begin(), marker + 1));
    if (head.rfind(kLanguagePrefix, 0) == 0 && EndsWith(head, kAsrText)) {
      out.assign(marker + 1, tokens.end());
    }
  }
  // An answer cut off while the model was still stating the language holds no
  // transcript: its text would be that statement.
  const bool cut = stop != Stop::kEndOfSequence;
  // A forced language puts the head in the prompt, so only a free answer can stop inside it.
  if (cut && !language_forced &&
      std::find(tokens.begin(), tokens.end(), asr_text_id_) == tokens.end() &&
      tokenizer_->Decode(tokens).rfind("language", 0) == 0) {
    TRELVO_LOGE_IN(
        kGenerateText,
        "qwen3-asr: generation stopped after %d tokens, before the transcript began; the "
        "text is empty",
        static_cast<int32_t>(tokens.size()));
    return {};
  }

  OfflineRecognitionResult r;
  // Byte-level tokens can end inside a character: the printed JSON must stay UTF-8.
  r.text = RemoveInvalidUtf8Sequences(tokenizer_->Decode(out));
  // The text is stripped of replacement characters, while the per-token pieces below may keep one.
  StripReplacementChars(&r.text);
  std::string pending;
  r.tokens.reserve(out.size());
  // DecodeStreaming holds the bytes of an unfinished character in pending until a later id
  // completes it.
  for (const int64_t id : out) r.tokens.push_back(tokenizer_->DecodeStreaming(id, &pending));
  if (!out.empty() && !pending.empty()) r.tokens.back() += kReplacement;
  return r;
}

}  // namespace trelvo
