/*
 * Builds what both transducer recognizers pass between stream, model and decoder. BatchFeatures
 * packs the frames of several streams into one padded tensor plus a length tensor. Convert turns a
 * decoder's ids and frame indices into text, tokens and seconds. TransducerHotwords encodes
 * hotword phrases into context graphs, and Load must run before streams get the file graph or BPE
 * hotwords can be encoded; until then graph_ and bpe_encoder_ stay null. Each per-stream graph
 * comes from PhrasesFor, which merges the stream's phrases with file_ through MergeHotwords.
 */
#include "csrc/offline-recognizer-transducer-common.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "csrc/hotwords-encoding.h"
#include "csrc/log.h"
#include "csrc/pad-sequence.h"
#include "csrc/text-utils.h"
#include "csrc/token-lookup.h"

namespace trelvo {
namespace {

// The recognizer steps whose log lines the hotwords write: reading the hotword file at
// start-up, and building the graph of a stream's own hotwords.
constexpr char kInitHotwords[] = "InitHotwords";
constexpr char kCreateStream[] = "CreateStream";

// Appends `n` copies of `value` to `v`.
void AppendCopies(size_t n, float value, std::vector<float> *v) { v->insert(v->end(), n, value); }

}  // namespace

FeatureBatch BatchFeatures(OfflineStream **ss, int32_t n, float padding_value,
                           OrtAllocator *allocator, bool channels_first) {
  // The first stream sets the feature width, so n must be at least 1.
  const int32_t dim = ss[0]->FeatureDim();
  std::vector<int64_t> num_frames(n);
  for (int32_t i = 0; i < n; ++i) {
    // Each stream writes its frames at its own width: another width would write past the
    // stream's row of the batch.
    if (ss[i]->FeatureDim() != dim) {
      TRELVO_FATAL("Stream %d has %d features per frame; the batch has %d", i, ss[i]->FeatureDim(),
                   dim);
    }
    num_frames[i] = ss[i]->NumFrames();
  }
  FeatureBatch batch;
  // This is also the padded time length; it is 0 when every stream is empty, and num_frames is
  // never empty because n >= 1.
  batch.max_frames = *std::max_element(num_frames.begin(), num_frames.end());
  // The lambda writes stream i's frames into the row pointer that PadSequence hands it.
  batch.features = PadSequence(allocator, num_frames, dim, padding_value, channels_first,
                               [ss](int32_t i, float *dst) { ss[i]->GetFrames(dst); });
  const int64_t shape = n;
  // A one-dimensional int64 tensor of n lengths, filled from num_frames below.
  batch.lengths = Ort::Value::CreateTensor<int64_t>(allocator, &shape, 1);
  std::copy(num_frames.begin(), num_frames.end(), batch.lengths.GetTensorMutableData<int64_t>());
  return batch;
}

OfflineRecognitionResult Convert(const OfflineTransducerDecoderResult &src,
                                 const SymbolTable &table, int32_t frame_factor,
                                 int32_t remove_cjk_space) {
  OfflineRecognitionResult r;
  // For example, frame_factor 4 gives 0.04 s per encoder frame, so frame 11 is 0.44 s.
  const auto frame_seconds = static_cast<float>(frame_factor * 0.01);
  const bool has_durations = !src.durations.empty();
  std::string text;
  for (size_t i = 0; i < src.tokens.size(); ++i) {
    std::string symbol;
    // A missing id skips the rest of the loop body, so its timestamp, duration and log-probability
    // are dropped too and the other lists stay aligned with tokens.
    if (!LookupToken(table, src.tokens[i], &symbol)) continue;
    // The text gets the raw symbol and the token list gets its printable form, so byte tokens stay
    // as bytes in the text.
    text += symbol;
    r.tokens.push_back(PrintableToken(std::move(symbol)));
    // Each side list is read only where it is long enough, so a shorter list leaves later tokens
    // without an entry.
    if (i < src.timestamps.size()) {
      r.timestamps.push_back(static_cast<float>(src.timestamps[i]) * frame_seconds);
    }
    if (has_durations && i < src.durations.size()) {
      r.durations.push_back(src.durations[i] * frame_seconds);
    }
    if (i < src.ys_log_probs.size()) r.ys_log_probs.push_back(src.ys_log_probs[i]);
  }
  // Byte-level decoding runs on the whole text, after the bytes of every token have been joined.
  if (table.is_bbpe()) text = table.DecodeByteBpe(text);
  // Runs after byte decoding, on the finished text.
  if (remove_cjk_space != 0) text = RemoveSpacesBetweenCJK(text);
  r.text = std::move(text);
  return r;
}

HotwordList MergeHotwords(HotwordList per_stream, const HotwordList &file, float default_score) {
  HotwordList merged = std::move(per_stream);
  // Counted before the file phrases are appended, so the stream side can be filled with defaults.
  const size_t num_per_stream = merged.phrases.size();
  merged.phrases.insert(merged.phrases.end(), file.phrases.begin(), file.phrases.end());
  // When neither side has scores, the list stays empty and the graph applies its own bonus to
  // every phrase.
  if (merged.scores.empty() && file.scores.empty()) return merged;
  // For example, file scores {2, 0} with two unscored stream phrases give {1.5, 1.5, 2, 0} at
  // default 1.5: the stream defaults come first, matching the phrase order.
  if (merged.scores.empty()) AppendCopies(num_per_stream, default_score, &merged.scores);
  if (file.scores.empty()) {
    AppendCopies(file.phrases.size(), default_score, &merged.scores);
  } else {
    merged.scores.insert(merged.scores.end(), file.scores.begin(), file.scores.end());
  }
  return merged;
}

TransducerHotwords::TransducerHotwords(const OfflineRecognizerConfig &config,
                                       const SymbolTable *symbol_table)
    : symbol_table_(symbol_table),
      modeling_unit_(config.model_config.modeling_unit),
      bpe_vocab_(config.model_config.bpe_vocab),
      hotwords_file_(config.hotwords_file),
      hotwords_score_(config.hotwords_score) {}

TransducerHotwords::~TransducerHotwords() = default;

void TransducerHotwords::Load(const char *failure_message) {
  if (!bpe_vocab_.empty()) {
    const auto threads = static_cast<int32_t>(std::thread::hardware_concurrency());
    // Built before the file is read, because BPE hotword lines are encoded with it; it gets one
    // thread per hardware thread the standard library reports.
    bpe_encoder_ = std::make_unique<tokmill::BpeEncoder>(bpe_vocab_, threads);
  }
  // Without a file, graph_ stays null and streams without hotwords get no graph.
  if (hotwords_file_.empty()) return;

  std::ifstream is(hotwords_file_);
  if (!is) {
    TRELVO_FATAL_IN(kInitHotwords, "Open hotwords file failed: '%s'", hotwords_file_.c_str());
  }
  if (!EncodeHotwords(is, modeling_unit_, *symbol_table_, bpe_encoder_.get(), &file_.phrases,
                      &file_.scores)) {
    TRELVO_LOGE_IN(kInitHotwords, "%s", failure_message);
  }
  // Built from whatever encoded, even when some lines failed; with empty scores, every phrase gets
  // hotwords_score_.
  graph_ = std::make_shared<ContextGraph>(file_.phrases, hotwords_score_, file_.scores);
}

std::unique_ptr<OfflineStream> TransducerHotwords::CreateStream(
    const FeatureExtractorConfig &feat_config) const {
  // Every such stream shares graph_, which is null when Load read no file.
  return std::make_unique<OfflineStream>(feat_config, graph_);
}

std::unique_ptr<OfflineStream> TransducerHotwords::CreateStream(
    const FeatureExtractorConfig &feat_config, const std::string &hotwords) const {
  // Builds a new graph on each call, and it holds the file phrases too, so the file's hotwords
  // still apply to this stream.
  const HotwordList phrases = PhrasesFor(hotwords);
  return std::make_unique<OfflineStream>(
      feat_config,
      std::make_shared<ContextGraph>(phrases.phrases, hotwords_score_, phrases.scores));
}

HotwordList TransducerHotwords::PhrasesFor(const std::string &hotwords) const {
  std::string lines = hotwords;
  // Each "/"-separated item becomes its own line, because EncodeHotwords reads one phrase per
  // line.
  std::replace(lines.begin(), lines.end(), '/', '\n');
  std::istringstream is(lines);
  HotwordList per_stream;
  if (!EncodeHotwords(is, modeling_unit_, *symbol_table_, bpe_encoder_.get(), &per_stream.phrases,
                      &per_stream.scores)) {
    // The failure is logged, but the phrases that did encode, and the file's phrases, are still
    // returned.
    TRELVO_LOGE_IN(kCreateStream, "Encode hotwords failed, skipping, hotwords are : '%s'",
                   HotwordTextForLog(hotwords).c_str());
  }
  return MergeHotwords(std::move(per_stream), file_, hotwords_score_);
}

}  // namespace trelvo
