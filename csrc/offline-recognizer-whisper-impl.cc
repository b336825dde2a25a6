/*
 * Decodes Whisper models one stream at a time. Each stream's options pick the language and the
 * language candidates. Its log-mel frames are cut to 2950, normalized and written channel-first
 * into a zero-filled encoder input with tail padding, and the encoder's cross-attention keys and
 * values go to the greedy search decoder. Convert maps token ids to symbols, joins them into text
 * with inverse text normalization and homophone replacement, and adds segment and token timestamps
 * when enabled. Only the whisper section of the configuration can change after construction, and
 * it is handed to the decoder before every decode.
 */
#include "csrc/offline-recognizer-whisper-impl.h"

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "csrc/feature-normalize.h"
#include "csrc/log.h"
#include "csrc/offline-whisper-greedy-search-decoder.h"
#include "csrc/offline-whisper-language-candidates.h"
#include "csrc/onnx-utils.h"
#include "csrc/topk-index.h"

namespace trelvo {
namespace {

constexpr char kDecodeStream[] = "DecodeStream";
// Feature frames of 10 ms: the most that is decoded (29.5 s), the encoder's window, and
// the default tail padding that lets the decoder find the end of short audio.
constexpr int32_t kMaxAudioFrames = 2950;
constexpr int32_t kMaxEncoderFrames = 3000;
constexpr int32_t kDefaultTailPaddings = 1000;
constexpr int32_t kDefaultMaxTokensPerSecond = 6;

// Any non-positive configured padding means the default of 1000 frames.
int32_t TailPaddings(int32_t configured) {
  return configured > 0 ? configured : kDefaultTailPaddings;
}

std::string Join(const std::vector<std::string> &symbols) {
  std::string text;
  for (const std::string &s : symbols) text += s;
  return text;
}

}  // namespace

int32_t WhisperEncoderFrames(int32_t num_audio_frames, int32_t tail_paddings) {
  // Summed in 64 bits so that a configured padding near INT32_MAX cannot overflow before the cap;
  // for example, 500 frames with the default padding give 1500, and 2500 frames give 3500, cut to
  // 3000.
  const int64_t total = static_cast<int64_t>(num_audio_frames) + TailPaddings(tail_paddings);
  return static_cast<int32_t>(std::min<int64_t>(total, kMaxEncoderFrames));
}

void KeepTopLangProbs(int32_t k, std::vector<LangProb> *lang_probs) {
  // k of 0 drops every entry.
  if (k == 0) {
    lang_probs->clear();
    return;
  }
  const auto n = static_cast<int32_t>(lang_probs->size());
  std::vector<float> probs;
  probs.reserve(n);
  for (const LangProb &p : *lang_probs) probs.push_back(p.prob);
  std::vector<LangProb> kept;
  // A negative k keeps all n entries; the kept entries follow TopkIndex's order, most probable
  // first, as the tests expect.
  for (const int32_t i : TopkIndex(probs.data(), n, k < 0 ? n : k)) {
    kept.push_back((*lang_probs)[i]);
  }
  *lang_probs = std::move(kept);
}

OfflineRecognizerWhisperImpl::OfflineRecognizerWhisperImpl(const OfflineRecognizerConfig &config)
    : OfflineRecognizerImpl(config),
      config_(config),
      symbol_table_(config_.model_config.tokens),
      model_(std::make_unique<OfflineWhisperModel>(config_.model_config)) {
  Init();
}

OfflineRecognizerWhisperImpl::~OfflineRecognizerWhisperImpl() = default;

void OfflineRecognizerWhisperImpl::Init() {
  // Token strings are decoded from base64 once, before any lookup.
  symbol_table_.ApplyBase64Decode();
  if (config_.decoding_method != "greedy_search") {
    TRELVO_FATAL("Only greedy_search is supported at present for whisper. Given %s",
                 config_.decoding_method.c_str());
  }
  decoder_ = std::make_unique<OfflineWhisperGreedySearchDecoder>(config_.model_config.whisper,
                                                                 model_.get());
}

std::unique_ptr<OfflineStream> OfflineRecognizerWhisperImpl::CreateStream() const {
  // Feature streams sized to the model's number of mel bins.
  return std::make_unique<OfflineStream>(WhisperTag{model_->NMels(), false});
}

void OfflineRecognizerWhisperImpl::DecodeStreams(OfflineStream **ss, int32_t n) const {
  // Streams are decoded separately, so an exception in one leaves the others to finish.
  for (int32_t i = 0; i < n; ++i) DecodeStream(ss[i]);
}

void OfflineRecognizerWhisperImpl::SetConfig(const OfflineRecognizerConfig &config) {
  // Only the whisper settings change; DecodeStream hands them to the decoder on the next decode.
  config_.model_config.whisper = config.model_config.whisper;
}

void OfflineRecognizerWhisperImpl::DecodeStream(OfflineStream *s) const {
  const OfflineWhisperModelConfig &whisper = config_.model_config.whisper;
  std::string language = whisper.language;
  if (s->HasOption("language")) {
    // A per-stream language replaces the configured one even when empty, and an empty language
    // leaves detection to the decoder.
    language = s->GetOption("language");
    if (!model_->IsMultilingual()) {
      // English-only models only warn and go on decoding.
      TRELVO_LOGE_IN(kDecodeStream,
                     "Warning: per-stream language is ignored by non-multilingual Whisper models");
    } else if (!language.empty() && model_->Lang2Id().count(language) == 0) {
      // An unknown code ends the stream with an empty result before any model runs.
      TRELVO_LOGE_IN(kDecodeStream, "Invalid language: '%s'", language.c_str());
      s->SetResult({});
      return;
    }
  }
  std::vector<int32_t> candidates;
  if (s->HasOption("language_candidates") &&
      !ResolveWhisperLanguageCandidates(s->GetOption("language_candidates"), language,
                                        model_->IsMultilingual(), model_->Lang2Id(), &candidates)) {
    // The resolver has already logged its error; the stream gets an empty result.
    s->SetResult({});
    return;
  }
  // Picks up settings changed through SetConfig since the last decode.
  decoder_->SetConfig(whisper);

  const int32_t dim = s->FeatureDim();
  std::vector<float> frames = s->GetFrames();
  auto num_frames = static_cast<int32_t>(frames.size() / dim);
  // Exactly 2950 frames already takes this branch and logs the warning, though nothing is
  // discarded.
  if (num_frames >= kMaxAudioFrames) {
    TRELVO_LOGE_IN(kDecodeStream,
                   "Only waves less than 30 seconds are supported. We process only the first 30 "
                   "seconds and discard the remaining data");
    num_frames = kMaxAudioFrames;
  }
  // Only the frames that are kept are normalized.
  NormalizeWhisperLogMel(frames.data(), num_frames, dim);

  // The encoder reads [1, dim, T]: the audio's frames, then frames of zeros. Even an
  // utterance without a whole frame gets its padding.
  const int64_t total = WhisperEncoderFrames(num_frames, whisper.tail_paddings);
  const std::array<int64_t, 3> shape = {1, dim, total};
  Ort::Value features =
      Ort::Value::CreateTensor<float>(model_->Allocator(), shape.data(), shape.size());
  float *x = features.GetTensorMutableData<float>();
  // Zeros fill the padding columns after num_frames; TransposeInto then writes the audio frames
  // into the first columns of each of the dim rows.
  std::fill_n(x, dim * total, 0.0f);
  TransposeInto(frames.data(), num_frames, dim, total, x);

  try {
    auto [cross_k, cross_v] = model_->ForwardEncoder(std::move(features));
    OfflineWhisperDecodeOptions options;
    options.language = language;
    options.language_candidates = std::move(candidates);
    // 6 tokens per second when the option is unset or unparsable.
    options.max_tokens_per_second =
        s->GetOptionInt("max_tokens_per_second", kDefaultMaxTokensPerSecond);
    const std::vector<OfflineWhisperDecoderResult> results =
        decoder_->Decode(std::move(cross_k), std::move(cross_v), num_frames, options);
    OfflineRecognitionResult r = Convert(results[0]);
    // Unless top_k_langs is set, the language probabilities are cleared.
    KeepTopLangProbs(s->GetOptionInt("top_k_langs", 0), &r.lang_probs);
    s->SetResult(r);
  } catch (const std::exception &e) {
    // The stream's result is left unset, so it stays empty.
    TRELVO_LOGE_IN(kDecodeStream,
                   "\n\nCaught exception:\n\n%s\n\nReturn an empty result. Number of input "
                   "frames: %d, Current tail paddings: %d. If you see a lot of such exceptions, "
                   "please consider using a larger --whisper-tail-paddings\n",
                   e.what(), num_frames, TailPaddings(whisper.tail_paddings));
  }
}

std::vector<std::string> OfflineRecognizerWhisperImpl::Symbols(
    const std::vector<int32_t> &tokens) const {
  const bool skip_timestamps = config_.model_config.whisper.enable_segment_timestamps;
  std::vector<std::string> symbols;
  for (const int32_t t : tokens) {
    // Timestamp tokens are dropped only when segment timestamps are enabled; ids missing from the
    // table are skipped either way.
    if (skip_timestamps && t >= model_->TimestampBegin()) continue;
    if (symbol_table_.Contains(t)) symbols.push_back(symbol_table_[t]);
  }
  return symbols;
}

std::string OfflineRecognizerWhisperImpl::PostProcess(
    const std::vector<std::string> &symbols) const {
  // Inverse text normalization runs on the joined symbols before homophone replacement.
  return ApplyHomophoneReplacer(ApplyInverseTextNormalization(Join(symbols)));
}

OfflineRecognitionResult OfflineRecognizerWhisperImpl::Convert(
    const OfflineWhisperDecoderResult &r) const {
  const OfflineWhisperModelConfig &whisper = config_.model_config.whisper;
  OfflineRecognitionResult ans;
  ans.tokens = Symbols(r.tokens);
  ans.text = PostProcess(ans.tokens);
  ans.lang = r.lang;
  ans.lang_probs = r.lang_probs;

  if (whisper.enable_segment_timestamps) {
    const float audio_end = static_cast<float>(r.num_audio_frames) * kWhisperSecondsPerFrame;
    for (const OfflineWhisperSegment &segment : r.segments) {
      // An end of -1 marks a segment still open, which ends with the audio; for example, 95 frames
      // give 1.90 s.
      const float end = segment.end == -1 ? audio_end : segment.end;
      ans.segment_timestamps.push_back(segment.start);
      // Negative durations become 0.
      ans.segment_durations.push_back(std::max(end - segment.start, 0.0f));
      ans.segment_texts.push_back(PostProcess(Symbols(segment.tokens)));
    }
  }

  // Token timestamps need attention weights from the decoder and at least one kept token.
  if (whisper.enable_token_timestamps && !r.attention_weights.empty() && !ans.tokens.empty()) {
    // The last segment's end is passed on only when a segment exists.
    const std::optional<float> last_end =
        r.segments.empty() ? std::nullopt : std::optional<float>(r.segments.back().end);
    WhisperTokenTimes times = ComputeTimestamps(
        static_cast<int32_t>(ans.tokens.size()), r.Attention(), r.num_audio_frames,
        static_cast<int32_t>(model_->SotSequence().size()), r.timestamp_token_rows, last_end);
    ans.timestamps = std::move(times.starts);
    ans.durations = std::move(times.durations);
  }
  return ans;
}

}  // namespace trelvo
