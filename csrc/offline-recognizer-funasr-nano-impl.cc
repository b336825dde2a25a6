/*
 * Recognises speech with a FunASR-nano style LLM. Stacked fbank frames go through the encoder
 * adaptor, a chat prompt is built from the configuration and the stream's options, and the adaptor
 * rows replace a run of placeholder ids in the prompt's embeddings. The LLM then generates the
 * answer token by token with a KV cache. DecodeStream stacks and encodes; GenerateText fits the
 * prompt to max_total_len, embeds it and splices the audio; Generate runs the prefill and the
 * steps; MakeResult builds the text, token strings and timestamps. The constructor checks the
 * tokenizer and the adaptor width against the model, and one random generator, drawn under the
 * mutex, serves all calls.
 */
#include "csrc/offline-recognizer-funasr-nano-impl.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <sstream>
#include <utility>

#include "csrc/finite-scores.h"
#include "csrc/lfr.h"
#include "csrc/log.h"
#include "csrc/onnx-utils.h"
#include "csrc/text-utils.h"

namespace trelvo {
namespace {

// Prepended by BuildUserPrompt only when there are hotwords.
constexpr char kContextHeader[] =
    "请结合上下文信息，更加准确地完成语音转写任务。如果没有相关信息，我们会留空。\n\n\n**"
    "上下文信息：**\n\n\n";
constexpr char kHotwordsOpen[] = "热词列表：[";
constexpr char kHotwordsSeparator[] = ", ";
constexpr char kHotwordsClose[] = "]\n";
constexpr char kTaskWithLanguage[] = "语音转写成";
constexpr char kTask[] = "语音转写";
constexpr char kNoItn[] = "，不进行文本规整";
constexpr char kTaskEnd[] = "：";
// The system turn, then the open user turn. kAfterAudio closes the user turn after the audio and
// opens the assistant's, so generation continues as the answer.
constexpr char kSystemOpen[] = "<|im_start|>system\n";
constexpr char kTurnClose[] = "<|im_end|>\n";
constexpr char kUserOpen[] = "<|im_start|>user\n";
constexpr char kAfterAudio[] = "<|im_end|>\n<|im_start|>assistant\n";
// The chat markers in the texts above, each one added token of the tokenizer.
constexpr char kImStart[] = "<|im_start|>";
constexpr char kImEnd[] = "<|im_end|>";

// Three-byte UTF-8 sequences; both separators start with 0xEF, the only lead byte SplitHotwords
// looks at.
constexpr char kFullWidthComma[] = "\xEF\xBC\x8C";
constexpr char kFullWidthSemicolon[] = "\xEF\xBC\x9B";
constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

// Temperatures up to this value decode greedily.
constexpr float kGreedyTemperature = 1e-6f;
// Logits at or below this value count as absent.
constexpr float kNoLogit = -1e30f;
// The first window of most probable tokens the top-p sampler sorts.
constexpr int32_t kTopPWindow = 256;
// Generated ids listed in the debug line.
constexpr size_t kLoggedIds = 10;
// The lines logged while an answer is generated belong to GenerateText, whichever of its
// helpers writes them, and those of the steps before to DecodeStreams.
constexpr char kGenerateText[] = "GenerateText";
constexpr char kDecodeStreams[] = "DecodeStreams";

// UTF-8 continuation bytes have 10 as their top two bits.
bool IsContinuationByte(char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; }

// Writes `rows` rows of `width` values of the float-like tensor `v` [1, N, width],
// starting at row `first`, to `dst` as float32; false for other element types.
bool CopyRowsAsFloat(const Ort::Value &v, int64_t first, int64_t rows, int64_t width, float *dst) {
  const ONNXTensorElementDataType type = v.GetTensorTypeAndShapeInfo().GetElementType();
  // Rows are contiguous, so row `first` starts at first * width values. For example, first 2 with
  // width 4 starts at value 8, and 3 rows copy 12 values.
  const size_t offset = static_cast<size_t>(first) * width, n = static_cast<size_t>(rows) * width;
  if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    std::copy_n(v.GetTensorData<float>() + offset, n, dst);
    return true;
  }
  // Both 16-bit types are read as half-precision bits and widened.
  if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16 ||
      type == ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16) {
    const auto *src = static_cast<const uint16_t *>(v.GetTensorRawData()) + offset;
    std::transform(src, src + n, dst, HalfToFloat);
    return true;
  }
  return false;
}

// The shape of an embedding output, fatal unless it is [.., rows, width] with at least
// the rows asked for and exactly the width of the audio embeddings.
void CheckEmbeddings(const Ort::Value &v, int64_t rows, int64_t width) {
  const std::vector<int64_t> shape = v.GetTensorTypeAndShapeInfo().GetShape();
  // More rows than asked, or a batch above 1, pass the check; only the first `rows` rows of batch
  // 0 are copied later.
  if (shape.size() != 3 || shape[0] < 1 || shape[1] < rows) {
    TRELVO_FATAL("The embedding output must be [1, %d, %d], got %zu axes",
                 static_cast<int32_t>(rows), static_cast<int32_t>(width), shape.size());
  }
  if (shape[2] != width) {
    TRELVO_FATAL("The embedding output width (%d) differs from the encoder adaptor's (%d)",
                 static_cast<int32_t>(shape[2]), static_cast<int32_t>(width));
  }
}

// The last row of the logits of batch 0 and its width; null (logged) for logits that are
// not [B, S, V] with B, S and V at least 1.
const float *LastLogitsRow(const Ort::Value &logits, int32_t *vocab_size) {
  const std::vector<int64_t> ls = logits.GetTensorTypeAndShapeInfo().GetShape();
  if (ls.size() < 3) {
    TRELVO_LOGE_IN(kGenerateText, "Unexpected logits rank=%zu", ls.size());
    return nullptr;
  }
  if (ls[0] < 1 || ls[1] < 1 || ls[2] < 1) {
    TRELVO_LOGE_IN(kGenerateText, "Invalid logits shape [%d,%d,%d]", static_cast<int32_t>(ls[0]),
                   static_cast<int32_t>(ls[1]), static_cast<int32_t>(ls[2]));
    return nullptr;
  }
  *vocab_size = static_cast<int32_t>(ls[2]);
  // Batch 0 occupies the first S * V values, so its last row starts at (S - 1) * V; S 5 and V 10
  // give offset 40.
  return logits.GetTensorData<float>() + (ls[1] - 1) * ls[2];
}

std::string JoinIds(const std::vector<int64_t> &ids) {
  std::ostringstream os;
  for (size_t i = 0; i < std::min(ids.size(), kLoggedIds); ++i) os << (i ? "," : "") << ids[i];
  if (ids.size() > kLoggedIds) os << "...";
  return os.str();
}

void LogCapacityAdvice(int32_t max_len) {
  TRELVO_LOGE_IN(
      kGenerateText,
      "The model max_total_len (%d) limits total context (prompt + audio tokens). Suggestions:",
      max_len);
  TRELVO_LOGE_IN(kGenerateText,
                 "  1) Reduce hotwords: fewer or shorter hotwords shorten the prompt.");
  TRELVO_LOGE_IN(kGenerateText,
                 "  2) Shorten audio: use shorter clips so audio_token_len decreases.");
  TRELVO_LOGE_IN(
      kGenerateText,
      "  3) Use a model with larger max_total_len: export with max_total_len>%d from the "
      "original checkpoint with the model's export scripts.",
      max_len);
}

// The prompt ids that fit the cache, and where the audio placeholders lie in them.
struct Context {
  std::vector<int64_t> ids;
  int32_t audio_start = -1;  // -1: no audio spliced
  int32_t audio_len = 0;
};

// Cuts the prompt to `limit` ids when it is longer: audio placeholders go first; when
// the text alone is too long only its last ids are kept, without audio.
Context FitContext(const FunASRNanoPromptIds &prompt, int32_t limit, int32_t max_len) {
  // Lengths: c ids in all, p before the placeholders, a placeholders and x after them. With c 20,
  // p 8, a 10, x 2 and limit 15, k is 5, giving 8 + 5 + 2 = 15 ids with five audio rows. A limit
  // of 9 gives k -1 and the last 9 ids without audio.
  const auto c = static_cast<int32_t>(prompt.ids.size());
  const int32_t p = prompt.prefix_len, a = prompt.audio_len;
  // A prompt that fits keeps all placeholders, starting at prefix_len.
  if (c <= limit) return {prompt.ids, p, a};
  const int32_t x = std::max(0, c - a - p);
  const int32_t k = limit - x - p;
  Context ctx;
  // audio_start stays -1, so nothing is spliced and no timestamps follow. A limit of 0 leaves ids
  // empty, which GenerateText reports.
  if (k < 0) {
    TRELVO_LOGE_IN(
        kGenerateText,
        "Context_len (%d) too large for KV capacity (%d) and prompts already exceed capacity. "
        "Falling back to keep last %d tokens.",
        c, max_len, limit);
    LogCapacityAdvice(max_len);
    ctx.ids.assign(prompt.ids.end() - limit, prompt.ids.end());
    return ctx;
  }
  // Since c > limit, k is below a, so the first k placeholders are kept and GenerateText fills
  // them with the first k adaptor rows.
  const int32_t keep = std::min(k, a);
  TRELVO_LOGE_IN(kGenerateText,
                 "Context_len (%d) exceeds KV capacity (%d). Truncating audio placeholders: "
                 "audio_token_len=%d -> keep_audio=%d (before=%d after=%d).",
                 c, max_len, a, keep, p, x);
  LogCapacityAdvice(max_len);
  ctx.ids.assign(prompt.ids.begin(), prompt.ids.begin() + p);
  ctx.ids.insert(ctx.ids.end(), keep, prompt.placeholder);
  ctx.ids.insert(ctx.ids.end(), prompt.ids.end() - x, prompt.ids.end());
  ctx.audio_start = p;
  ctx.audio_len = keep;
  return ctx;
}

}  // namespace

std::vector<std::string> SplitHotwords(const std::string &text) {
  std::vector<std::string> words;
  std::string piece;
  const auto flush = [&words, &piece]() {
    TrimInPlace(&piece);
    if (!piece.empty()) words.push_back(piece);
    piece.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Space is not a separator, so multi-word hotwords stay whole.
    if (c == ',' || c == ';' || c == '\t' || c == '\n' || c == '\r') {
      flush();
    } else if (static_cast<uint8_t>(c) == 0xEF && i + 2 < text.size() &&
               IsContinuationByte(text[i + 1]) && IsContinuationByte(text[i + 2])) {
      // A 0xEF lead byte followed by two continuation bytes is compared as a whole character. A
      // 0xEF without them falls to the last branch and is kept as a plain byte.
      const std::string ch = text.substr(i, 3);
      if (ch == kFullWidthComma || ch == kFullWidthSemicolon) {
        flush();
      } else {
        piece += ch;
      }
      // Skips the two continuation bytes already taken.
      i += 2;
    } else {
      piece.push_back(c);
    }
  }
  flush();
  return words;
}

void TrimInPlace(std::string *text) { *text = TrimSpaces(*text); }

std::string BuildUserPrompt(const std::vector<std::string> &hotwords, const std::string &language,
                            bool itn, const std::string &user_prompt) {
  // The template replaces the whole prompt only when nothing else asks for a change; an empty
  // template never does.
  if (!user_prompt.empty() && hotwords.empty() && language.empty() && itn) return user_prompt;
  std::string prompt;
  if (!hotwords.empty()) {
    prompt += kContextHeader;
    prompt += kHotwordsOpen;
    for (size_t i = 0; i < hotwords.size(); ++i) {
      if (i > 0) prompt += kHotwordsSeparator;
      prompt += hotwords[i];
    }
    prompt += kHotwordsClose;
  }
  prompt += language.empty() ? kTask : kTaskWithLanguage + language;
  if (!itn) prompt += kNoItn;
  prompt += kTaskEnd;
  return prompt;
}

std::string BuildDynamicUserPrompt(const OfflineFunASRNanoModelConfig &config,
                                   const OfflineStream &s) {
  // An option present on the stream wins even when its value is empty.
  const auto option = [&s](const char *key, const std::string &configured) {
    return s.HasOption(key) ? s.GetOption(key) : configured;
  };
  // "itn" is read as an integer with the configured value as fallback, so "abc" keeps the
  // configuration and any non-zero integer turns it on.
  const bool itn =
      s.HasOption("itn") ? StringToIntOr(s.GetOption("itn"), config.itn ? 1 : 0) != 0 : config.itn;
  return BuildUserPrompt(SplitHotwords(option("hotwords", config.hotwords)),
                         option("language", config.language), itn,
                         option("user_prompt", config.user_prompt));
}

int64_t AudioPlaceholderId(const FunASRNanoTokenizer &tokenizer) {
  // A negative pad id means the tokenizer has none; the end-of-text id is used instead.
  return tokenizer.pad_token_id() >= 0 ? tokenizer.pad_token_id() : tokenizer.eos_token_id();
}

FunASRNanoPromptIds BuildPromptTokenIds(FunASRNanoTokenizer *tokenizer,
                                        const std::string &system_prompt,
                                        const std::string &user_prompt, int32_t audio_len) {
  // Prefix and suffix are encoded separately, so no token spans a boundary with the placeholder
  // run. The run therefore starts exactly at prefix_len.
  const std::string prefix =
      std::string(kSystemOpen) + system_prompt + kTurnClose + kUserOpen + user_prompt;
  const std::vector<int64_t> prefix_ids = tokenizer->Encode(prefix);
  const std::vector<int64_t> suffix_ids = tokenizer->Encode(kAfterAudio);
  FunASRNanoPromptIds prompt;
  prompt.placeholder = AudioPlaceholderId(*tokenizer);
  prompt.ids.reserve(prefix_ids.size() + audio_len + suffix_ids.size());
  prompt.ids.assign(prefix_ids.begin(), prefix_ids.end());
  // One placeholder per adaptor row; GenerateText overwrites their embeddings.
  prompt.ids.insert(prompt.ids.end(), audio_len, prompt.placeholder);
  prompt.ids.insert(prompt.ids.end(), suffix_ids.begin(), suffix_ids.end());
  prompt.prefix_len = static_cast<int32_t>(prefix_ids.size());
  prompt.audio_len = audio_len;
  return prompt;
}

// Only finite logits above -1e30 count, and ties keep the lowest index; with none, 0 is returned.
int32_t ArgmaxLogits(const float *logits, int32_t vocab_size) {
  int32_t best = 0;
  float best_value = kNoLogit;
  for (int32_t i = 0; i < vocab_size; ++i) {
    if (std::isfinite(logits[i]) && logits[i] > best_value) {
      best_value = logits[i];
      best = i;
    }
  }
  return best;
}

int32_t SampleToken(const float *logits, int32_t vocab_size, float temperature, float top_p,
                    std::mt19937 *rng, std::mutex *mutex) {
  // Greedy for temperatures up to 1e-6, for non-finite settings, or for top_p at or below 0.
  if (temperature <= kGreedyTemperature || !std::isfinite(temperature) || !std::isfinite(top_p) ||
      top_p <= 0) {
    return ArgmaxLogits(logits, vocab_size);
  }
  const float p = std::min(top_p, 1.0f);
  // Reused per thread, so concurrent calls never share these buffers.
  thread_local std::vector<float> probs;
  thread_local std::vector<int32_t> order;
  probs.resize(vocab_size);
  order.resize(vocab_size);
  float max_value = -std::numeric_limits<float>::infinity();
  for (int32_t i = 0; i < vocab_size; ++i) {
    if (std::isfinite(logits[i])) {
      probs[i] = logits[i] / temperature;
      max_value = std::max(max_value, probs[i]);
    } else {
      probs[i] = kNoLogit;
    }
  }
  std::iota(order.begin(), order.end(), 0);
  // No finite logit at all gives index 0.
  if (!std::isfinite(max_value)) return 0;
  double sum = 0;
  for (float &x : probs) {
    // Subtracting the maximum keeps each exp at or below 1, unless the maximum is itself huge and
    // negative. A finite -1e31 makes the -1e30 entries exp(9e30) = inf, and the sum check then
    // returns 0.
    x = std::exp(x - max_value);
    sum += x;
  }
  if (!(sum > 0) || !std::isfinite(sum)) return 0;
  for (float &x : probs) x = static_cast<float>(x / sum);

  // The mutex serialises draws from the generator shared by every call. The top 24 bits of a draw
  // give a uniform value in [0, 1) in steps of 2^-24, which is scaled to `scale`.
  const auto draw = [rng, mutex](double scale) {
    uint32_t g = 0;
    {
      const std::lock_guard<std::mutex> lock(*mutex);
      g = (*rng)();
    }
    return static_cast<double>(g >> 8) * (1.0 / 16777216.0) * scale;
  };
  // Picks the first index whose running sum reaches r. Rounding can leave the sum short of r,
  // hence the last index as fallback.
  if (p >= 1.0f) {
    const double r = draw(1.0);
    double acc = 0;
    for (int32_t i = 0; i < vocab_size; ++i) {
      acc += probs[i];
      if (acc >= r) return i;
    }
    return vocab_size - 1;
  }

  const auto by_prob = [](int32_t a, int32_t b) { return probs[a] > probs[b]; };
  // Sorts only the k most probable ids and doubles k until they hold top_p of the mass. With 1000
  // equal logits and top_p 0.9: 256 hold 0.256, 512 hold 0.512, then all 1000.
  int32_t k = std::min(kTopPWindow, vocab_size);
  double mass = 0;
  while (true) {
    std::partial_sort(order.begin(), order.begin() + k, order.end(), by_prob);
    mass = 0;
    for (int32_t i = 0; i < k; ++i) mass += probs[order[i]];
    if (mass >= p || k == vocab_size) break;
    k = std::min(2 * k, vocab_size);
  }
  int32_t kept = k;
  double kept_mass = 0;
  // The shortest prefix reaching top_p: probabilities 0.5, 0.25, 0.125, 0.125 with top_p 0.7 keep
  // two ids with mass 0.75.
  for (int32_t i = 0; i < k; ++i) {
    kept_mass += probs[order[i]];
    if (kept_mass >= p) {
      kept = i + 1;
      break;
    }
  }
  // Drawing in [0, kept_mass) samples the kept ids in proportion without renormalising them.
  kept_mass = 0;
  for (int32_t i = 0; i < kept; ++i) kept_mass += probs[order[i]];
  if (!(kept_mass > 0)) return 0;
  const double r = draw(kept_mass);
  double acc = 0;
  for (int32_t i = 0; i < kept; ++i) {
    acc += probs[order[i]];
    if (acc >= r) return order[i];
  }
  return order[kept - 1];
}

Ort::Value BuildCachePosition(const Ort::Value &attention_mask, int64_t s,
                              OrtAllocator *allocator) {
  // The s new entries are the last s columns of the [1, W] mask, so first = W - s; W 11 with s 1
  // gives position 10. Other ranks, width 0 or W below s start at 0.
  int64_t first = 0;
  if (attention_mask != nullptr && attention_mask.IsTensor()) {
    const std::vector<int64_t> shape = attention_mask.GetTensorTypeAndShapeInfo().GetShape();
    if (shape.size() == 2 && shape[1] > 0) first = std::max<int64_t>(0, shape[1] - s);
  }
  Ort::Value positions = Ort::Value::CreateTensor<int64_t>(allocator, &s, 1);
  int64_t *p = positions.GetTensorMutableData<int64_t>();
  std::iota(p, p + s, first);
  return positions;
}

std::vector<std::string> TokenStrings(const FunASRNanoTokenizer &tokenizer,
                                      const std::vector<int64_t> &ids) {
  std::vector<std::string> tokens;
  tokens.reserve(ids.size());
  std::string pending;
  for (const int64_t id : ids) {
    // Each id gets the text it completes; bytes of an unfinished character wait in `pending` until
    // an id completes it.
    tokens.push_back(tokenizer.GetTokenStringStreaming(static_cast<int32_t>(id), &pending));
  }
  if (!tokens.empty()) {
    // Bytes still pending at the end become one replacement character each on the last token, so
    // there is one string per id.
    for (size_t i = 0; i < pending.size(); ++i) tokens.back() += kReplacementCharacter;
  }
  return tokens;
}

std::vector<float> SpreadTimestamps(int32_t n, float duration) {
  // Tokens are spread evenly, not aligned to the audio: n 1 sits at half the duration, and n 3
  // over 2 s gives 0, 1 and 2.
  if (n < 1 || !(duration > 0)) return {};
  if (n == 1) return {duration * 0.5f};
  std::vector<float> ts(n);
  for (int32_t i = 0; i < n; ++i) ts[i] = static_cast<float>(i) * duration / (n - 1);
  return ts;
}

OfflineRecognizerFunASRNanoImpl::OfflineRecognizerFunASRNanoImpl(
    const OfflineRecognizerConfig &config)
    : OfflineRecognizerImpl(config),
      config_(config),
      model_(std::make_unique<OfflineFunASRNanoModel>(config_.model_config)),
      tokenizer_(std::make_unique<FunASRNanoTokenizer>()),
      rng_(static_cast<std::mt19937::result_type>(config_.model_config.funasr_nano.seed)) {
  // The checks below need both the model and the tokenizer loaded.
  tokenizer_->Init(config_.model_config.funasr_nano.tokenizer);
  CheckPromptTokens();
  CheckStackedWidth();
  FeatureExtractorConfig &f = config_.feat_config;
  f.window_type = "hamming";
  f.dither = 0;
  f.normalize_samples = false;
  f.snip_edges = false;
}

OfflineRecognizerFunASRNanoImpl::~OfflineRecognizerFunASRNanoImpl() = default;

void OfflineRecognizerFunASRNanoImpl::CheckPromptTokens() const {
  const char *dir = config_.model_config.funasr_nano.tokenizer.c_str();
  const int32_t vocab_size = model_->VocabSize();
  const auto check_id = [dir, vocab_size](const char *token, int64_t id) {
    if (id >= vocab_size) {
      TRELVO_FATAL_IN("CheckPromptTokens",
                      "The tokenizer in %s gives %s the id %lld, beyond the LLM's vocabulary "
                      "(vocab_size=%d)",
                      dir, token, static_cast<long long>(id), vocab_size);
    }
  };
  // Both chat markers must exist as added tokens, and their ids, like the placeholder's, must lie
  // below the LLM's vocabulary size.
  for (const char *marker : {kImStart, kImEnd}) {
    const int64_t id = tokenizer_->AddedTokenId(marker);
    if (id < 0) {
      TRELVO_FATAL("The tokenizer in %s has no added token %s, which the prompt needs", dir,
                   marker);
    }
    check_id(marker, id);
  }
  check_id("the audio placeholder", AudioPlaceholderId(*tokenizer_));
}

void OfflineRecognizerFunASRNanoImpl::CheckStackedWidth() const {
  const int64_t declared = model_->EncoderAdaptorInputWidth();
  const int32_t window = model_->LfrWindowSize();
  const int32_t dim = config_.feat_config.feature_dim;
  const int64_t stacked = static_cast<int64_t>(window) * dim;
  // A declared width of 0 or less is not checked; otherwise window times feature_dim must match
  // it, e.g. window 7 with 80 dims gives 560.
  if (declared > 0 && declared != stacked) {
    TRELVO_FATAL(
        "The encoder adaptor takes %lld values per stacked frame, but its metadata "
        "'lfr_window_size' (%d) times the feature dimension (%d) gives %lld",
        static_cast<long long>(declared), window, dim, static_cast<long long>(stacked));
  }
}

void OfflineRecognizerFunASRNanoImpl::DecodeStreams(OfflineStream **ss, int32_t n) const {
  // Streams run one after another, and each gets a result, empty on the early exits.
  for (int32_t i = 0; i < n; ++i) ss[i]->SetResult(DecodeStream(*ss[i]));
}

OfflineRecognitionResult OfflineRecognizerFunASRNanoImpl::DecodeStream(
    const OfflineStream &s) const {
  const int32_t window = model_->LfrWindowSize();
  const int32_t dim = s.FeatureDim();
  std::vector<float> stacked =
      ApplyLfrWithoutPadding(s.GetFrames(), dim, window, model_->LfrWindowShift());
  // Too little audio for one window: said, since a model's window can be too wide for
  // every file. Features without any variation (silence) give no text either.
  if (stacked.empty()) {
    TRELVO_LOGE_IN(kDecodeStreams,
                   "The audio gives %d feature frames, fewer than the encoder adaptor's "
                   "lfr_window_size (%d): no stacked frame fits, so its text is empty",
                   s.NumFrames(), window);
    return {};
  }
  // Checked before the adaptor runs, so such audio costs no network call.
  if (std::all_of(stacked.begin(), stacked.end(), [&](float x) { return x == stacked[0]; })) {
    return {};
  }
  const int64_t width = static_cast<int64_t>(window) * dim;
  // Each row holds window * dim values; 1680 values at width 560 are 3 rows.
  const auto rows = static_cast<int64_t>(stacked.size()) / width;
  const Ort::Value encoder_out =
      model_->ForwardEncoderAdaptor(TensorOver(&stacked, {1, rows, width}));

  const std::string user_prompt = BuildDynamicUserPrompt(config_.model_config.funasr_nano, s);
  if (config_.model_config.debug) {
    TRELVO_LOGE_IN(kDecodeStreams, "DecodeStreams: user_prompt_dyn=%s", user_prompt.c_str());
  }
  // The system prompt comes only from the configuration; the user prompt may change per stream.
  return GenerateText(encoder_out, config_.model_config.funasr_nano.system_prompt, user_prompt);
}

OfflineRecognitionResult OfflineRecognizerFunASRNanoImpl::GenerateText(
    const Ort::Value &encoder_out, const std::string &system_prompt,
    const std::string &user_prompt) const {
  const std::vector<int64_t> shape = encoder_out.GetTensorTypeAndShapeInfo().GetShape();
  // a is the number of audio rows and e the hidden width that every prompt embedding must share.
  if (shape.size() != 3 || shape[0] < 1) {
    TRELVO_FATAL("The encoder adaptor output must be [1, A, hidden], got %zu axes", shape.size());
  }
  const auto a = static_cast<int32_t>(shape[1]);
  const int64_t e = shape[2];

  const FunASRNanoPromptIds prompt =
      BuildPromptTokenIds(tokenizer_.get(), system_prompt, user_prompt, a);
  const int32_t max_len = model_->MaxTotalLen();
  if (max_len < 1) {
    TRELVO_LOGE("Invalid max_seq_len=%d", max_len);
    return {};
  }
  // The prompt may take all positions but the last: the prefill then still runs and
  // yields at least one token.
  const Context ctx = FitContext(prompt, max_len - 1, max_len);
  if (ctx.ids.empty()) {
    TRELVO_LOGE("No room for the prompt in the KV capacity (%d): the text is empty", max_len);
    return {};
  }

  // Every id is embedded, placeholders included; the audio rows then overwrite the placeholder
  // rows from audio_start on.
  std::vector<float> embeds(ctx.ids.size() * e);
  Embed(ctx.ids, e, embeds.data());
  // After truncation ctx.audio_len can be below a; the first rows of the adaptor output are the
  // ones used.
  const int32_t audio_len = std::min(ctx.audio_len, a);
  if (audio_len > 0 && ctx.audio_start >= 0 &&
      !CopyRowsAsFloat(encoder_out, 0, audio_len, e, embeds.data() + ctx.audio_start * e)) {
    TRELVO_LOGE("encoder_out elem_type=%d not supported",
                static_cast<int32_t>(encoder_out.GetTensorTypeAndShapeInfo().GetElementType()));
    return {};
  }

  const std::optional<std::vector<int64_t>> generated = Generate(&embeds, e);
  if (!generated) return {};
  // Without spliced audio MakeResult gets 0 and gives no timestamps.
  const int32_t spliced = ctx.audio_start >= 0 ? audio_len : 0;
  return MakeResult(*generated, spliced);
}

// ids is taken by value, so a caller can pass a braced list such as {generated.back()}.
void OfflineRecognizerFunASRNanoImpl::Embed(std::vector<int64_t> ids, int64_t width,
                                            float *dst) const {
  const auto n = static_cast<int64_t>(ids.size());
  const Ort::Value out = model_->ForwardEmbedding(TensorOver(&ids, {1, n}));
  // A bad shape or element type is fatal here, unlike the logged empty results of GenerateText.
  CheckEmbeddings(out, n, width);
  if (!CopyRowsAsFloat(out, 0, n, width, dst)) {
    TRELVO_FATAL("embedding output elem_type=%d not supported",
                 static_cast<int32_t>(out.GetTensorTypeAndShapeInfo().GetElementType()));
  }
}

std::optional<std::vector<int64_t>> OfflineRecognizerFunASRNanoImpl::Generate(
    std::vector<float> *embeds, int64_t width) const {
  const OfflineFunASRNanoModelConfig &c = config_.model_config.funasr_nano;
  const int32_t max_len = model_->MaxTotalLen();
  // With 10 prompt rows, the prefill feeds positions 0 to 9 and its last logits give the first
  // token. Step 1 then feeds that token at position 10 with mask[10] set.
  const auto context_len = static_cast<int32_t>(embeds->size() / width);
  OfflineFunASRNanoModel::KvCache cache = model_->CreateEmptyKVCache();
  // One entry per cache slot; the tensor handed to the LLM covers only the first context_len, or v
  // + 1, entries.
  std::vector<int64_t> mask(max_len, 0);
  std::fill_n(mask.begin(), context_len, 1);
  std::vector<int64_t> generated;
  generated.reserve(std::min(c.max_new_tokens, max_len));
  std::vector<float> step_embeds(width);
  FiniteScoresCheck finite;
  // q is the next free slot and v the number of valid entries before it; both grow by one per
  // generated token.
  int32_t q = context_len, v = context_len;
  for (int32_t step = 0; step < c.max_new_tokens; ++step) {
    // FitContext leaves at least one slot free, so the prefill always runs; only later steps can
    // reach the capacity, and that case is logged.
    if (q >= max_len) {
      if (step > 0) {
        TRELVO_LOGE_IN(kGenerateText,
                       "GenerateText: the KV capacity (%d) ended the text after %d tokens", max_len,
                       step);
      }
      break;
    }
    Ort::Value inputs_embeds{nullptr}, mask_tensor{nullptr};
    int64_t s = 1;
    if (step == 0) {
      if (config_.model_config.debug) {
        TRELVO_LOGE_IN(
            kGenerateText,
            "GenerateText: starting prefill with context_len=%d, inputs_embeds_fp32.size()=%zu",
            context_len, embeds->size());
      }
      s = context_len;
      inputs_embeds = TensorOver(embeds, {1, context_len, width});
      // A mask width of context_len with s = context_len makes BuildCachePosition give positions 0
      // to context_len - 1.
      mask_tensor = TensorOver(mask.data(), {1, context_len});
    } else {
      Embed({generated.back()}, width, step_embeds.data());
      inputs_embeds = TensorOver(&step_embeds, {1, 1, width});
      mask[q] = 1;
      // Width v + 1 with s 1 gives the single position v.
      mask_tensor = TensorOver(mask.data(), {1, v + 1});
    }
    Ort::Value cache_position = BuildCachePosition(mask_tensor, s, model_->Allocator());
    auto [logits, deltas] = model_->ForwardLLM(std::move(inputs_embeds), std::move(mask_tensor),
                                               &cache_position, &cache);
    // The deltas go into the cache at the same positions the LLM was given.
    model_->ApplyKvDeltaInplace(&cache, deltas, cache_position);

    int32_t vocab_size = 0;
    const float *row = LastLogitsRow(logits, &vocab_size);
    // A bad logits shape drops the tokens generated so far and gives an empty result.
    if (row == nullptr) return std::nullopt;
    finite.Check(row, vocab_size, kGenerateText);
    const int64_t next = SampleToken(row, vocab_size, c.temperature, c.top_p, &rng_, &mutex_);
    // An end-of-text or end-of-turn id stops generation and is not kept.
    if (next == tokenizer_->eos_token_id() || next == tokenizer_->im_end_token_id()) break;
    generated.push_back(next);
    ++v;
    ++q;
  }
  return generated;
}

OfflineRecognitionResult OfflineRecognizerFunASRNanoImpl::MakeResult(
    const std::vector<int64_t> &generated, int32_t audio_len) const {
  OfflineRecognitionResult r;
  // Byte-level tokens can stop inside a character (at the token limit, for example):
  // the text keeps whole characters only, with or without normalisation.
  r.text = RemoveInvalidUtf8Sequences(tokenizer_->Decode(generated));
  // Only the configured switch runs normalisation; a stream's "itn" option changes the prompt
  // alone.
  if (config_.model_config.funasr_nano.itn) {
    r.text = ApplyHomophoneReplacer(ApplyInverseTextNormalization(std::move(r.text)));
  }
  if (config_.model_config.debug) {
    TRELVO_LOGE_IN(kGenerateText, "GenerateText: generated %zu tokens: %s", generated.size(),
                   r.text.c_str());
    TRELVO_LOGE_IN(kGenerateText, "GenerateText: token ids: %s", JoinIds(generated).c_str());
  }
  r.tokens = TokenStrings(*tokenizer_, generated);
  if (audio_len > 0) {
    // Each adaptor row covers LfrWindowShift feature frames: shift 6 at 10 ms is 0.06 s, so 50
    // spliced rows span 3 s, and the tokens are spread across that span.
    const float seconds_per_row =
        model_->LfrWindowShift() * config_.feat_config.frame_shift_ms / 1000.0f;
    r.timestamps = SpreadTimestamps(static_cast<int32_t>(r.tokens.size()),
                                    seconds_per_row * static_cast<float>(audio_len));
  }
  return r;
}

}  // namespace trelvo
