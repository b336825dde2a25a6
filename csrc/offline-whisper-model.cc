/*
 * Loads a Whisper encoder and decoder through EncoderDecoderSessions, checks them against the
 * encoder's metadata, and runs both networks. The Impl constructor fixes the order. InitEncoder
 * reads integer keys, the start sequence and, for multilingual models, the language table, then
 * checks ids, outputs and sizes. Only then is the decoder opened and checked against that
 * metadata. Any mismatch is fatal, tagged with the step name. ForwardEncoder yields the cross
 * caches. ForwardDecoder hands the cross tensors back with new self caches. DetectLanguage runs
 * one step from the start token.
 */
#include "csrc/offline-whisper-model.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <tuple>
#include <unordered_set>

#include "csrc/encoder-decoder-sessions.h"
#include "csrc/log.h"
#include "csrc/model-session.h"
#include "csrc/onnx-utils.h"
#include "csrc/text-utils.h"

namespace trelvo {
namespace {

constexpr char kInitEncoder[] = "InitEncoder";
constexpr char kInitDecoder[] = "InitDecoder";
constexpr char kDetectLanguage[] = "DetectLanguageImpl";
// Tokens, self key, self value, cross key, cross value and offset, in this order.
constexpr int32_t kNumDecoderInputs = 6;
// Logits and the two self caches; a fourth output holds the cross-attention weights.
constexpr size_t kMinDecoderOutputs = 3;
// Index of the attention weights among the decoder outputs.
constexpr size_t kAttentionOutput = 3;

// Comma-separated base-10 integers of type T, empty fields skipped; false (and an empty
// list) when a field is not a whole number of that type.
template <typename T>
bool SplitStringToIntegers(const std::string &text, std::vector<T> *out) {
  out->clear();
  std::vector<std::string> fields;
  SplitStringToVector(text, ",", true, &fields);
  for (const std::string &field : fields) {
    const char *begin = field.c_str();
    char *end = nullptr;
    // Reset, so that ERANGE can only come from this strtoll call.
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);  // NOLINT(runtime/int)
    // A field "x" leaves end == begin, and "22x" leaves end on the 'x'. So "21,x,28" fails and the
    // vector is cleared. The type bounds matter too: for T = int32_t, 3000000000 fits in long long
    // but exceeds the int32_t maximum, so it fails.
    if (end == begin || *end != '\0' || errno == ERANGE || value < std::numeric_limits<T>::min() ||
        value > std::numeric_limits<T>::max()) {
      out->clear();
      return false;
    }
    out->push_back(static_cast<T>(value));
  }
  return true;
}

// Bounds of sizes the metadata gives, far above those of any Whisper model: the feature
// extractor builds n_mels filters, and the decoder runs up to n_text_ctx / 2 steps.
constexpr int32_t kMaxMels = 1024;
// 1 << 16 = 65536.
constexpr int32_t kMaxTextCtx = 1 << 16;

// Throws Ort::Exception, like a failed run, unless `logits` is float [1, num_tokens, V]
// with V >= 1.
void CheckLogits(const Ort::Value &logits, int64_t num_tokens) {
  // CheckTensor is given the float type and rank 3. The shape test then requires batch 1, one row
  // per input token, and at least one column. The width is not compared with n_vocab; ids are
  // checked against it where they are used.
  CheckTensor(logits, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, 3, "The Whisper decoder's logits");
  const std::vector<int64_t> shape = logits.GetTensorTypeAndShapeInfo().GetShape();
  // Three start tokens need [1, 3, V]; a result of [1, 1, V] for them throws.
  if (shape.size() != 3 || shape[0] != 1 || shape[1] != num_tokens || shape[2] < 1) {
    throw Ort::Exception("The Whisper decoder gives logits of shape " + ShapeString(shape) +
                             " for " + std::to_string(num_tokens) + " tokens; expected [1, " +
                             std::to_string(num_tokens) + ", vocabulary]",
                         ORT_INVALID_GRAPH);
  }
}

}  // namespace

class OfflineWhisperModel::Impl {
 public:
  // config_ is declared before sessions_, so it is already filled when sessions_ reads its paths
  // from it.
  explicit Impl(const OfflineModelConfig &config)
      : config_(config),
        sessions_(config_.whisper.encoder, config_.num_threads, config_.provider, config_.debug,
                  kInitEncoder),
        encoder_(&sessions_.Encoder()) {
    // The encoder metadata must be read and checked first, because InitDecoder compares the
    // decoder's cache inputs with sizes taken from that metadata.
    InitEncoder();
    sessions_.OpenDecoder(config_.whisper.decoder, kInitDecoder);
    decoder_ = &sessions_.Decoder();
    InitDecoder();
  }

  std::pair<Ort::Value, Ort::Value> ForwardEncoder(Ort::Value features) {
    std::vector<Ort::Value> inputs;
    inputs.push_back(std::move(features));
    return sessions_.RunEncoder(inputs);
  }

  WhisperDecoderOutput ForwardDecoder(Ort::Value tokens, Ort::Value self_k, Ort::Value self_v,
                                      Ort::Value cross_k, Ort::Value cross_v, Ort::Value offset) {
    // For tokens [1, N] this is N, the row count the logits must have.
    const int64_t num_tokens = tokens.GetTensorTypeAndShapeInfo().GetShape().back();
    std::vector<Ort::Value> inputs;
    inputs.reserve(kNumDecoderInputs);
    inputs.push_back(std::move(tokens));
    inputs.push_back(std::move(self_k));
    inputs.push_back(std::move(self_v));
    inputs.push_back(std::move(cross_k));
    inputs.push_back(std::move(cross_v));
    inputs.push_back(std::move(offset));
    // On CUDA the caches stay on the device; logits and attention weights come to the host.
    std::vector<bool> on_device = {false, true, true};
    // Attention weights, when the decoder has them, also come to the host.
    if (has_attention_) on_device.push_back(false);
    std::vector<Ort::Value> out = sessions_.RunDecoder(inputs, on_device);
    CheckLogits(out[0], num_tokens);
    // The weights are checked where they are read, only when token times are wanted.
    Ort::Value attention{nullptr};
    // The fourth output is moved out only if the decoder produced one; otherwise the weights stay
    // an empty value.
    if (has_attention_ && out.size() > kAttentionOutput) {
      attention = std::move(out[kAttentionOutput]);
    }
    // The fourth to sixth parts are the cross caches and offset inputs moved back, so the caller
    // can pass them to the next step without rebuilding them.
    return {std::move(out[0]),    std::move(out[1]),    std::move(out[2]),   std::move(inputs[3]),
            std::move(inputs[4]), std::move(inputs[5]), std::move(attention)};
  }

  // Views of one zero-filled buffer made at the first call: the decoder reads the caches
  // it is given and returns updated ones, so the zeros are never written and need not be
  // filled anew for every utterance.
  std::pair<Ort::Value, Ort::Value> GetInitialSelfKVCache() {
    // For example, 2 layers, 448 positions and 8 states give [2, 1, 448, 8].
    const std::vector<int64_t> shape = {n_text_layer_, 1, n_text_ctx_, n_text_state_};
    // Only the first call allocates.
    if (!zero_cache_) zero_cache_ = sessions_.Zeros(shape);
    // The key and the value are both views of the same buffer.
    return {View(&zero_cache_), View(&zero_cache_)};
  }

  // The cross tensors are moved into the decoder and restored from its output, so on return the
  // caller holds the same tensors again.
  int32_t DetectLanguage(Ort::Value &cross_k, Ort::Value &cross_v,  // NOLINT
                         const std::vector<int32_t> &candidates,
                         std::vector<LangProb> *lang_probs) {
    const std::array<int64_t, 2> token_shape = {1, 1};
    // A single start token at offset 0, whose logits row predicts the language token.
    Ort::Value tokens =
        Ort::Value::CreateTensor<int64_t>(Allocator(), token_shape.data(), token_shape.size());
    *tokens.GetTensorMutableData<int64_t>() = sot_;
    const int64_t offset_shape = 1;
    Ort::Value offset = Ort::Value::CreateTensor<int64_t>(Allocator(), &offset_shape, 1);
    *offset.GetTensorMutableData<int64_t>() = 0;
    auto [self_k, self_v] = GetInitialSelfKVCache();
    WhisperDecoderOutput out =
        ForwardDecoder(std::move(tokens), std::move(self_k), std::move(self_v), std::move(cross_k),
                       std::move(cross_v), std::move(offset));
    // Restores the caller's tensors from the decoder's hand-back.
    cross_k = std::move(std::get<3>(out));
    cross_v = std::move(std::get<4>(out));

    // One position: its row predicts the language token.
    const Ort::Value &row = std::get<0>(out);
    // Before logits are indexed by language ids, the largest language id must lie within the row
    // width; otherwise this throws Ort::Exception.
    CheckLanguageTokensFit(row.GetTensorTypeAndShapeInfo().GetShape()[2]);
    const float *logits = row.GetTensorData<float>();
    // Empty candidates fall back to every language token of the model.
    const std::vector<int32_t> &search = candidates.empty() ? all_language_tokens_ : candidates;
    // Starting from the first id and replacing it only on a strictly larger logit makes the first
    // listed id win ties. The result is -1 when there is nothing to search.
    int32_t best = search.empty() ? -1 : search[0];
    for (const int32_t id : search) {
      if (logits[id] > logits[best]) best = id;
    }
    // The probabilities always cover every language, whatever the candidates.
    if (lang_probs) ComputeLanguageProbs(logits, all_language_tokens_, id2lang_, lang_probs);
    if (config_.debug) {
      const auto it = id2lang_.find(best);
      // An id without a code logs an empty name.
      TRELVO_LOGE_IN(kDetectLanguage, "Detected language: %s",
                     it == id2lang_.end() ? "" : it->second.c_str());
    }
    return best;
  }

  int32_t NMels() const { return n_mels_; }
  int32_t TextCtx() const { return n_text_ctx_; }
  const std::vector<int64_t> &SotSequence() const { return sot_sequence_; }
  int32_t Eot() const { return eot_; }
  int32_t Translate() const { return translate_; }
  int32_t NoTimestamps() const { return no_timestamps_; }
  int32_t TimestampBegin() const { return timestamp_begin_; }
  // Any nonzero metadata value counts as multilingual.
  bool IsMultilingual() const { return is_multilingual_ != 0; }
  const std::vector<int32_t> &AllLanguageTokens() const { return all_language_tokens_; }
  const std::unordered_map<std::string, int32_t> &Lang2Id() const { return lang2id_; }
  const std::unordered_map<int32_t, std::string> &Id2Lang() const { return id2lang_; }
  bool HasAttention() const { return has_attention_; }
  OrtAllocator *Allocator() const { return encoder_->Allocator(); }

  void CheckLanguageTokensFit(int64_t vocab_size) const {
    // English-only models have no language table, so there is nothing to check.
    if (is_multilingual_ != 0)
      CheckTokenWithinLogits(vocab_size, "language", largest_language_token_);
  }

 private:
  void InitEncoder() {
    ReadIntegerKeys();
    // A value that does not parse as integers is fatal inside ReadIntegers.
    sot_sequence_ = ReadIntegers<int64_t>("sot_sequence");
    if (is_multilingual_ != 0) ReadLanguageTable();
    CheckTokenIds();
    CheckEncoderOutputs();
    CheckSizes();
  }

  // The sizes stay within bounds, and n_mels matches the encoder's input when that
  // declares its mel bins.
  void CheckSizes() const {
    // The mel filters of the features need at least 3 bins.
    const std::array<std::tuple<const char *, int32_t, int32_t, int32_t>, 2> bounded = {
        {{"n_mels", n_mels_, 3, kMaxMels}, {"n_text_ctx", n_text_ctx_, 1, kMaxTextCtx}}};
    for (const auto &[key, value, least, most] : bounded) {
      // For example, n_mels 2147483647 exceeds 1024 and is fatal.
      if (value < least || value > most) {
        TRELVO_FATAL_IN(kInitEncoder, "Invalid value %d for '%s': expect %d to %d", value, key,
                        least, most);
      }
    }
    CheckCacheSize(kInitEncoder, CacheSizes());
    const std::vector<int64_t> mel = encoder_->InputShape(0);
    // Only a 3-dimensional input with a positive mel dimension is compared, so a dynamic dimension
    // (≤ 0) is accepted. An input of [1, 128, -1] against n_mels 80 is fatal.
    if (mel.size() == 3 && mel[1] > 0 && mel[1] != n_mels_) {
      TRELVO_FATAL_IN(kInitEncoder,
                      "Invalid value %d for 'n_mels': the encoder's input '%s' has %lld mel bins",
                      n_mels_, encoder_->InputNames()[0],
                      static_cast<long long>(mel[1]));  // NOLINT(runtime/int)
    }
  }

  // The sizes of the self-attention caches [n_text_layer, 1, n_text_ctx, n_text_state].
  std::vector<MetadataSize> CacheSizes() const {
    // Each entry is a metadata key, its value, and the cache dimension that must match it.
    return {{"n_text_layer", n_text_layer_, 0},
            {"n_text_ctx", n_text_ctx_, 2},
            {"n_text_state", n_text_state_, 3}};
  }

  // The integer keys in the order the model lists them.
  void ReadIntegerKeys() {
    // A missing key ends init with a message naming it, as in the encoder-no-eot case of the
    // tests.
    n_mels_ = encoder_->ReadInt("n_mels");
    n_text_layer_ = encoder_->ReadInt("n_text_layer");
    n_text_ctx_ = encoder_->ReadInt("n_text_ctx");
    n_text_state_ = encoder_->ReadInt("n_text_state");
    n_vocab_ = encoder_->ReadInt("n_vocab");
    sot_ = encoder_->ReadInt("sot");
    eot_ = encoder_->ReadInt("eot");
    blank_id_ = encoder_->ReadInt("blank_id");
    translate_ = encoder_->ReadInt("translate");
    transcribe_ = encoder_->ReadInt("transcribe");
    is_multilingual_ = encoder_->ReadInt("is_multilingual");
    no_timestamps_ = encoder_->ReadInt("no_timestamps");
    // Derived rather than read: no_timestamps 30 gives a first timestamp of 31.
    timestamp_begin_ = no_timestamps_ + 1;
    no_speech_ = encoder_->ReadInt("no_speech");
  }

  template <typename T>
  std::vector<T> ReadIntegers(const char *key) const {
    const std::string text = encoder_->ReadString(key);
    std::vector<T> values;
    if (!SplitStringToIntegers(text, &values)) {
      TRELVO_FATAL_IN(kInitEncoder, "Invalid value '%s' for '%s'", PrintableExcerpt(text).c_str(),
                      key);
    }
    return values;
  }

  void ReadLanguageTable() {
    all_language_tokens_ = ReadIntegers<int32_t>("all_language_tokens");
    const std::string codes_text = encoder_->ReadString("all_language_codes");
    // Unlike the integer lists, empty fields are kept, so the code count matches the text's comma
    // count plus one.
    SplitStringToVector(codes_text, ",", false, &all_language_codes_);
    if (all_language_codes_.empty()) {
      TRELVO_FATAL_IN(kInitEncoder, "Invalid value '%s' for '%s'. Empty vector!",
                      PrintableExcerpt(codes_text).c_str(), "all_language_codes");
    }
    // For example, 3 tokens against 2 codes is fatal.
    if (all_language_tokens_.size() != all_language_codes_.size()) {
      TRELVO_FATAL_IN(kInitEncoder, "# lang_id: %d != # lang_code: %d",
                      static_cast<int32_t>(all_language_tokens_.size()),
                      static_cast<int32_t>(all_language_codes_.size()));
    }
    for (size_t i = 0; i < all_language_tokens_.size(); ++i) {
      // A repeated code or id overwrites its earlier map entry, so the last pairing wins.
      lang2id_[all_language_codes_[i]] = all_language_tokens_[i];
      id2lang_[all_language_tokens_[i]] = all_language_codes_[i];
      // Kept for CheckLanguageTokensFit, which compares it with the decoder's actual logit width.
      largest_language_token_ = std::max(largest_language_token_, all_language_tokens_[i]);
    }
  }

  // The decoder writes the language and task tokens at positions 1 and 2 of the start
  // sequence, and the ids below index rows of n_vocab logits; the timestamp rules need
  // end of text < no timestamps < first timestamp <= n_vocab.
  void CheckTokenIds() const {
    // A multilingual model needs a start, a language and a task token; an English-only model needs
    // just the start token.
    const size_t min_sot = is_multilingual_ != 0 ? 3 : 1;
    if (sot_sequence_.size() < min_sot) {
      TRELVO_FATAL_IN(kInitEncoder,
                      "'sot_sequence' needs at least %d tokens for this model. Given: %d",
                      static_cast<int32_t>(min_sot), static_cast<int32_t>(sot_sequence_.size()));
    }
    const std::array<std::pair<const char *, int32_t>, 4> ids = {
        {{"sot", sot_},
         {"eot", eot_},
         {"translate", translate_},
         {"no_timestamps", no_timestamps_}}};
    // Each id must lie in [0, n_vocab).
    for (const auto &[key, id] : ids) CheckInVocabulary(key, id);
    // Empty for English-only models, so nothing is checked there.
    for (const int32_t id : all_language_tokens_) CheckInVocabulary("all_language_tokens", id);
    // Equal values fail too: for example, eot 30 with no_timestamps 20 is fatal, and eot 20 with
    // no_timestamps 20 would be as well.
    if (eot_ >= no_timestamps_) {
      TRELVO_FATAL_IN(kInitEncoder, "Expect eot < no_timestamps. Given: eot %d, no_timestamps %d",
                      eot_, no_timestamps_);
    }
  }

  void CheckInVocabulary(const char *key, int32_t id) const {
    if (id < 0 || id >= n_vocab_) {
      TRELVO_FATAL_IN(kInitEncoder, "Invalid value %d for '%s': expect a token id below n_vocab %d",
                      id, key, n_vocab_);
    }
  }

  void CheckEncoderOutputs() const {
    const auto num_outputs = static_cast<int32_t>(encoder_->OutputNames().size());
    // One input for the features, and at least two outputs for the cross key and value that
    // RunEncoder returns.
    if (encoder_->InputNames().size() != 1 || num_outputs < 2) {
      TRELVO_FATAL_IN(kInitEncoder, "Expect 1 encoder input and 2 outputs. Given: %d and %d",
                      static_cast<int32_t>(encoder_->InputNames().size()), num_outputs);
    }
  }

  void InitDecoder() {
    const size_t num_inputs = decoder_->InputNames().size();
    const size_t num_outputs = decoder_->OutputNames().size();
    if (num_inputs != kNumDecoderInputs || num_outputs < kMinDecoderOutputs) {
      TRELVO_FATAL_IN(kInitDecoder,
                      "Expect 6 decoder inputs and at least 3 outputs. Given: %d and %d",
                      static_cast<int32_t>(num_inputs), static_cast<int32_t>(num_outputs));
    }
    // The logits output must be float and rank 3.
    decoder_->CheckOutput(0, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, 3);
    // The self-attention cache inputs.
    for (const size_t input : {1, 2}) sessions_.CheckDecoderInput(input, 4, CacheSizes());
    // A fourth output is taken to be the cross-attention weights.
    has_attention_ = num_outputs > kAttentionOutput;
    if (!has_attention_) return;
    // A missing key reads as the empty default and gives 0 heads. Any negative result, such as -3,
    // is fatal.
    const std::string heads = encoder_->ReadString("n_alignment_heads", "");
    n_alignment_heads_ = heads.empty() ? 0 : StringToIntOr(heads, -1);
    if (n_alignment_heads_ < 0) {
      TRELVO_FATAL_IN(kInitDecoder, "Invalid value %d for '%s'", n_alignment_heads_,
                      "n_alignment_heads");
    }
    if (config_.debug) {
      TRELVO_LOGE_IN(kInitDecoder, "Decoder has attention output with %d alignment heads",
                     n_alignment_heads_);
    }
  }

  OfflineModelConfig config_;
  EncoderDecoderSessions sessions_;
  // Both pointers point into sessions_, which is declared before them and outlives every use.
  ModelSession *encoder_;            // of sessions_
  ModelSession *decoder_ = nullptr;  // of sessions_, once opened

  std::vector<int32_t> all_language_tokens_;
  std::vector<std::string> all_language_codes_;
  std::unordered_map<std::string, int32_t> lang2id_;
  std::unordered_map<int32_t, std::string> id2lang_;

  int32_t n_mels_ = 80;
  int32_t n_text_layer_ = 0;
  int32_t n_text_ctx_ = 0;
  int32_t n_text_state_ = 0;
  int32_t n_vocab_ = 0;
  int32_t sot_ = 0;
  int32_t eot_ = 0;
  int32_t blank_id_ = 0;  // checked only
  int32_t translate_ = 0;
  int32_t transcribe_ = 0;  // checked only
  int32_t no_timestamps_ = 0;
  int32_t timestamp_begin_ = 0;
  int32_t no_speech_ = 0;  // checked only
  int32_t is_multilingual_ = 0;
  std::vector<int64_t> sot_sequence_;
  int32_t largest_language_token_ = -1;  // -1: none
  bool has_attention_ = false;
  Ort::Value zero_cache_{nullptr};  // made at the first GetInitialSelfKVCache
  int32_t n_alignment_heads_ = 0;   // reported only
};

// Every init check runs inside Impl's constructor, so a model that fails one never comes into
// existence.
OfflineWhisperModel::OfflineWhisperModel(const OfflineModelConfig &config)
    : impl_(std::make_unique<Impl>(config)) {}

OfflineWhisperModel::~OfflineWhisperModel() = default;

std::pair<Ort::Value, Ort::Value> OfflineWhisperModel::ForwardEncoder(Ort::Value features) {
  return impl_->ForwardEncoder(std::move(features));
}

WhisperDecoderOutput OfflineWhisperModel::ForwardDecoder(Ort::Value tokens, Ort::Value self_k,
                                                         Ort::Value self_v, Ort::Value cross_k,
                                                         Ort::Value cross_v, Ort::Value offset) {
  return impl_->ForwardDecoder(std::move(tokens), std::move(self_k), std::move(self_v),
                               std::move(cross_k), std::move(cross_v), std::move(offset));
}

std::pair<Ort::Value, Ort::Value> OfflineWhisperModel::GetInitialSelfKVCache() {
  return impl_->GetInitialSelfKVCache();
}

int32_t OfflineWhisperModel::DetectLanguageImpl(Ort::Value &cross_k,  // NOLINT
                                                Ort::Value &cross_v,  // NOLINT
                                                const std::vector<int32_t> &candidates,
                                                std::vector<LangProb> *lang_probs) {
  return impl_->DetectLanguage(cross_k, cross_v, candidates, lang_probs);
}

int32_t OfflineWhisperModel::NMels() const { return impl_->NMels(); }
int32_t OfflineWhisperModel::TextCtx() const { return impl_->TextCtx(); }
const std::vector<int64_t> &OfflineWhisperModel::SotSequence() const {
  return impl_->SotSequence();
}
int32_t OfflineWhisperModel::Eot() const { return impl_->Eot(); }
int32_t OfflineWhisperModel::Translate() const { return impl_->Translate(); }
int32_t OfflineWhisperModel::NoTimestamps() const { return impl_->NoTimestamps(); }
int32_t OfflineWhisperModel::TimestampBegin() const { return impl_->TimestampBegin(); }
bool OfflineWhisperModel::IsMultilingual() const { return impl_->IsMultilingual(); }
const std::vector<int32_t> &OfflineWhisperModel::AllLanguageTokens() const {
  return impl_->AllLanguageTokens();
}
const std::unordered_map<std::string, int32_t> &OfflineWhisperModel::Lang2Id() const {
  return impl_->Lang2Id();
}
const std::unordered_map<int32_t, std::string> &OfflineWhisperModel::Id2Lang() const {
  return impl_->Id2Lang();
}
bool OfflineWhisperModel::HasAttention() const { return impl_->HasAttention(); }
void OfflineWhisperModel::CheckLanguageTokensFit(int64_t vocab_size) const {
  impl_->CheckLanguageTokensFit(vocab_size);
}
OrtAllocator *OfflineWhisperModel::Allocator() const { return impl_->Allocator(); }

// Equality fails too, because an id equal to vocab_size is one past the last column. For example,
// width 1522 and token 1525 throws.
void CheckTokenWithinLogits(int64_t vocab_size, const char *what, int64_t id) {
  if (id < vocab_size) return;
  throw Ort::Exception("The Whisper decoder gives " + std::to_string(vocab_size) +
                           " logits per token; the " + what + " token " + std::to_string(id) +
                           " lies beyond them",
                       ORT_INVALID_GRAPH);
}

void ComputeLanguageProbs(const float *logits, const std::vector<int32_t> &language_tokens,
                          const std::unordered_map<int32_t, std::string> &id2lang,
                          std::vector<LangProb> *lang_probs) {
  // Returns before the clear, so an earlier list is left as it was.
  if (!logits || !lang_probs) return;
  lang_probs->clear();
  std::vector<int32_t> ids;
  std::unordered_set<int32_t> seen;
  for (const int32_t id : language_tokens) {
    // Keeps only the first occurrence of each id, in input order.
    if (seen.insert(id).second) ids.push_back(id);
  }
  if (ids.empty()) return;
  std::vector<float> values;
  values.reserve(ids.size());
  for (const int32_t id : ids) values.push_back(logits[id]);
  // Subtracting the largest value keeps every exp at most 1: logits 9 and 0 become exp(0) = 1 and
  // exp(-9).
  const float largest = *std::max_element(values.begin(), values.end());
  // If the largest value is -inf, +inf or NaN, the list stays empty.
  if (!std::isfinite(largest)) return;
  float sum = 0;
  for (float &v : values) {
    v = std::exp(v - largest);
    sum += v;
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    const auto it = id2lang.find(ids[i]);
    // Ids without a code still add to the sum but are not listed, so the listed probabilities can
    // sum to less than 1.
    if (it != id2lang.end()) lang_probs->push_back({it->second, values[i] / sum});
  }
}

}  // namespace trelvo
