#include "csrc/offline-whisper-greedy-search-decoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>  // NOLINT(build/c++11)
#include <optional>
#include <string>
#include <utility>

#include "csrc/arg-max.h"
#include "csrc/default-init-allocator.h"
#include "csrc/finite-scores.h"
#include "csrc/log.h"
#include "csrc/onnx-utils.h"

namespace trelvo {
namespace {

constexpr char kDecode[] = "Decode";
// The first timestamp of an utterance is at most 1 s (50 steps of 0.02 s).
constexpr int32_t kMaxInitialTimestamp = 50;

void WarnNoAttentionOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    TRELVO_LOGE_IN(kDecode,
                   "Warning: enable_token_timestamps=true but the decoder model does not have "
                   "cross-attention outputs. Timestamps will not be available. To enable "
                   "timestamps, export the model with attention outputs using: python "
                   "scripts/whisper/export-onnx-with-attention");
  });
}

// An int64 tensor [1, n] holding `ids`.
Ort::Value IdsTensor(OrtAllocator *allocator, const std::vector<int64_t> &ids) {
  const std::array<int64_t, 2> shape = {1, static_cast<int64_t>(ids.size())};
  Ort::Value v = Ort::Value::CreateTensor<int64_t>(allocator, shape.data(), shape.size());
  std::copy(ids.begin(), ids.end(), v.GetTensorMutableData<int64_t>());
  return v;
}

// The last row of logits [1, n, V] and its width (the model checked the shape).
std::pair<const float *, int32_t> LastRow(const Ort::Value &logits) {
  const std::vector<int64_t> shape = logits.GetTensorTypeAndShapeInfo().GetShape();
  const float *data = logits.GetTensorData<float>();
  return {data + (shape[1] - 1) * shape[2], static_cast<int32_t>(shape[2])};
}

// Throws Ort::Exception, like a failed run, when logits of `vocab_size` values per token
// cannot hold a token the search compares with: the end of text and, in segment mode,
// the first timestamp.
void CheckVocabulary(int64_t vocab_size, const OfflineWhisperModel &model, bool timestamps) {
  CheckTokenWithinLogits(vocab_size, "end-of-text", model.Eot());
  if (timestamps) CheckTokenWithinLogits(vocab_size, "first timestamp", model.TimestampBegin());
}

// Picks the next token from a row of logits: the largest, after the timestamp rules
// when segment timestamps are on. Rows that are not finite are reported once.
class TokenChooser {
 public:
  TokenChooser(bool timestamp_rules, const OfflineWhisperModel &model, int32_t sample_begin)
      : timestamp_rules_(timestamp_rules), model_(model), sample_begin_(sample_begin) {}

  int32_t Next(std::pair<const float *, int32_t> row, const std::vector<int64_t> &tokens,
               int32_t max_initial_timestamp) {
    const auto [logits, vocab_size] = row;
    CheckVocabulary(vocab_size, model_, timestamp_rules_);
    finite_.Check(logits, vocab_size, kDecode);
    if (!timestamp_rules_) return ArgMax(logits, vocab_size);
    scratch_.assign(logits, logits + vocab_size);
    ApplyTimestampRules(scratch_.data(), vocab_size, tokens, sample_begin_, model_.TimestampBegin(),
                        model_.NoTimestamps(), model_.Eot(), max_initial_timestamp);
    return ArgMax(scratch_.data(), vocab_size);
  }

 private:
  const bool timestamp_rules_;
  const OfflineWhisperModel &model_;
  const int32_t sample_begin_;
  std::vector<float> scratch_;  // the masked copy of a row
  FiniteScoresCheck finite_;
};

// Cross-attention rows collected run by run: every head's weights over the audio frames
// computed while the decoder consumed one token. They are written once, straight into
// the layout of the result (heads x rows x frames), with room made at the first run for
// every row the utterance can give.
class AttentionRows {
 public:
  // From the first run: its heads and frames fix the layout, with room for its rows and
  // `more_rows` single-token runs; all its rows are kept.
  void Start(const Ort::Value &attention, int32_t more_rows) {
    const std::optional<Sizes> sizes = Readable(attention);
    if (!sizes) return;
    heads_ = sizes->heads;
    frames_ = sizes->frames;
    capacity_ = sizes->rows + std::max<int64_t>(more_rows, 0);
    values_.resize(static_cast<size_t>(heads_ * capacity_ * frames_));
    for (int64_t r = 0; r < sizes->rows; ++r) CopyRow(attention, *sizes, r);
  }

  // The row of a single-token run, when it has the heads of the first run.
  void Append(const Ort::Value &attention) {
    if (heads_ < 1) return;
    const std::optional<Sizes> sizes = Readable(attention);
    if (sizes && sizes->heads == heads_ && rows_ < capacity_) CopyRow(attention, *sizes, 0);
  }

  // Hands the rows to `r` (heads x rows x frames) when a row was collected.
  bool Fill(OfflineWhisperDecoderResult *r) {
    if (rows_ < 1) return false;
    // Close the gaps that rows never written leave between the heads.
    const int64_t head_size = rows_ * frames_;
    if (rows_ < capacity_) {
      for (int64_t h = 1; h < heads_; ++h) {
        const float *src = values_.data() + h * capacity_ * frames_;
        std::copy(src, src + head_size, values_.data() + h * head_size);
      }
    }
    values_.resize(static_cast<size_t>(heads_ * head_size));
    r->attention_n_heads = static_cast<int32_t>(heads_);
    r->attention_n_rows = static_cast<int32_t>(rows_);
    r->attention_n_frames = static_cast<int32_t>(frames_);
    r->attention_weights = std::move(values_);
    return true;
  }

 private:
  struct Sizes {
    int64_t heads, rows, frames;
  };

  // The sizes of weights that can be read as float [batch, heads, rows, frames] with a
  // batch, heads, rows and frames; anything else (weights without rows too) is never
  // read, and the first such tensor of the utterance is logged.
  std::optional<Sizes> Readable(const Ort::Value &attention) {
    if (!attention) return std::nullopt;
    const auto info = attention.GetTensorTypeAndShapeInfo();
    const std::vector<int64_t> shape = info.GetShape();
    if (info.GetElementType() == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT && shape.size() >= 4 &&
        shape[0] >= 1 && shape[1] >= 1 && shape[2] >= 1 && shape[3] >= 1 &&
        static_cast<int64_t>(info.GetElementCount()) >= shape[1] * shape[2] * shape[3]) {
      return Sizes{shape[1], shape[2], shape[3]};
    }
    if (!logged_) {
      logged_ = true;
      TRELVO_LOGE_IN(kDecode,
                     "The decoder's cross-attention weights (%s, shape %s) are not float "
                     "[1, heads, tokens, frames]: this stream gets no token timestamps",
                     ElementTypeName(info.GetElementType()), ShapeString(shape).c_str());
    }
    return std::nullopt;
  }

  // Row r of every head of the weights; frames the tensor lacks are zero.
  void CopyRow(const Ort::Value &attention, const Sizes &sizes, int64_t r) {
    const float *data = attention.GetTensorData<float>();
    const int64_t n = std::min(frames_, sizes.frames);
    for (int64_t h = 0; h < heads_; ++h) {
      const float *src = data + (h * sizes.rows + r) * sizes.frames;
      float *dst = values_.data() + (h * capacity_ + rows_) * frames_;
      std::copy_n(src, n, dst);
      std::fill(dst + n, dst + frames_, 0.0f);
    }
    ++rows_;
  }

  int64_t heads_ = 0;
  int64_t frames_ = 0;
  int64_t rows_ = 0;
  int64_t capacity_ = 0;                                    // rows with room in values_
  std::vector<float, DefaultInitAllocator<float>> values_;  // heads x capacity x frames
  bool logged_ = false;
};

}  // namespace

int32_t WhisperTokenLimit(int32_t num_feature_frames, int32_t max_tokens_per_second,
                          int32_t n_text_ctx) {
  const double by_duration = std::trunc(num_feature_frames / 100.0 * max_tokens_per_second);
  const double limit = std::min(by_duration, static_cast<double>(n_text_ctx / 2));
  return static_cast<int32_t>(
      std::max(limit, static_cast<double>(std::numeric_limits<int32_t>::min())));
}

std::vector<int64_t> OfflineWhisperGreedySearchDecoder::StartSequence(
    Ort::Value &cross_k, Ort::Value &cross_v,  // NOLINT
    const OfflineWhisperDecodeOptions &options, std::vector<LangProb> *lang_probs,
    bool *language_given) {
  std::vector<int64_t> s = model_->SotSequence();
  if (model_->IsMultilingual()) {
    // The model has checked that the sequence holds the language and task positions.
    int32_t language = 0;
    if (!options.language.empty()) {
      const auto it = model_->Lang2Id().find(options.language);
      if (it == model_->Lang2Id().end()) {
        TRELVO_FATAL_IN(kDecode, "Invalid language: %s", options.language.c_str());
      }
      language = it->second;
      *language_given = true;
    } else {
      language =
          model_->DetectLanguageImpl(cross_k, cross_v, options.language_candidates, lang_probs);
    }
    s[1] = language;
    if (config_.task == "translate") {
      s[2] = model_->Translate();
    } else if (config_.task != "transcribe") {
      TRELVO_LOGE_IN(kDecode, "Unsupported task: %s. Valid values are: transcribe, translate.",
                     config_.task.c_str());
    }
  }
  if (!config_.enable_segment_timestamps) s.push_back(model_->NoTimestamps());
  return s;
}

std::vector<OfflineWhisperDecoderResult> OfflineWhisperGreedySearchDecoder::Decode(
    Ort::Value cross_k, Ort::Value cross_v, int32_t num_feature_frames,
    const OfflineWhisperDecodeOptions &options) {
  const bool collect_attention = config_.enable_token_timestamps && model_->HasAttention();
  if (config_.enable_token_timestamps && !model_->HasAttention()) WarnNoAttentionOnce();

  OfflineWhisperDecoderResult result;
  bool language_given = false;
  std::vector<int64_t> tokens =
      StartSequence(cross_k, cross_v, options, &result.lang_probs, &language_given);
  const auto sample_begin = static_cast<int32_t>(tokens.size());
  OrtAllocator *allocator = model_->Allocator();

  auto [self_k, self_v] = model_->GetInitialSelfKVCache();
  const int64_t offset_shape = 1;
  Ort::Value offset = Ort::Value::CreateTensor<int64_t>(allocator, &offset_shape, 1);
  *offset.GetTensorMutableData<int64_t>() = 0;
  WhisperDecoderOutput state =
      model_->ForwardDecoder(IdsTensor(allocator, tokens), std::move(self_k), std::move(self_v),
                             std::move(cross_k), std::move(cross_v), std::move(offset));
  *std::get<5>(state).GetTensorMutableData<int64_t>() = sample_begin;

  if (language_given) {
    // Position 0 predicts the language token.
    model_->CheckLanguageTokensFit(LastRow(std::get<0>(state)).second);
    ComputeLanguageProbs(std::get<0>(state).GetTensorData<float>(), model_->AllLanguageTokens(),
                         model_->Id2Lang(), &result.lang_probs);
  }
  TokenChooser chooser(config_.enable_segment_timestamps, *model_, sample_begin);
  int32_t token = chooser.Next(LastRow(std::get<0>(state)), tokens, kMaxInitialTimestamp);
  AttentionRows attention;
  const int32_t eot = model_->Eot();
  const int32_t limit =
      WhisperTokenLimit(num_feature_frames, options.max_tokens_per_second, model_->TextCtx());
  if (collect_attention) attention.Start(std::get<6>(state), limit);
  for (int32_t i = 0; i < limit && token != eot;) {
    result.tokens.push_back(token);
    tokens.push_back(token);
    if (token >= model_->TimestampBegin()) {
      result.timestamp_token_rows.push_back(sample_begin +
                                            static_cast<int32_t>(result.tokens.size()) - 1);
    }
    state = model_->ForwardDecoder(IdsTensor(allocator, {token}), std::move(std::get<1>(state)),
                                   std::move(std::get<2>(state)), std::move(std::get<3>(state)),
                                   std::move(std::get<4>(state)), std::move(std::get<5>(state)));
    if (collect_attention) attention.Append(std::get<6>(state));
    int64_t &position = *std::get<5>(state).GetTensorMutableData<int64_t>();
    position += 1;
    if (position >= model_->TextCtx() - 1) break;
    token = chooser.Next(LastRow(std::get<0>(state)), tokens, -1);
    ++i;
  }

  if (token != eot && static_cast<int32_t>(result.tokens.size()) == limit) {
    TRELVO_LOGE_IN(kDecode,
                   "Warning: the decode stopped at the token limit (%d tokens for %.2f s of "
                   "audio, max_tokens_per_second=%d) rather than at an end-of-text token. The "
                   "text may be truncated. Set the per-stream option 'max_tokens_per_second' to "
                   "a larger value to allow more tokens.",
                   limit, num_feature_frames / 100.0, options.max_tokens_per_second);
  }

  const auto &id2lang = model_->Id2Lang();
  const auto lang =
      sample_begin > 1 ? id2lang.find(static_cast<int32_t>(tokens[1])) : id2lang.end();
  if (lang != id2lang.end()) result.lang = lang->second;
  result.num_audio_frames = num_feature_frames / 2;
  if (config_.enable_segment_timestamps) {
    result.segments = ExtractSegments(result.tokens, model_->TimestampBegin(), eot);
  }
  if (!attention.Fill(&result)) result.timestamp_token_rows.clear();
  std::vector<OfflineWhisperDecoderResult> results;
  results.push_back(std::move(result));
  return results;
}

}  // namespace trelvo
