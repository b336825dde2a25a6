/*
 * Chooses which recognizer family to build for a configuration, and holds the work every family's
 * implementation shares. ChooseOfflineRecognizer first refuses accelerator providers that need a
 * build of their own. It then tries the configured model files, then the model_type option, then
 * the "model_type" metadata of the first configured model file; each step that cannot decide hands
 * over to the next, and the last ends the process when it fails. The base constructor loads the
 * inverse text normalisation stages and the optional homophone replacer once.
 * ApplyInverseTextNormalization and ApplyHomophoneReplacer then run them on each decoded text, in
 * that order in the Moonshine Convert.
 */
#include "csrc/offline-recognizer-impl.h"

#include <iterator>
#include <stdexcept>
#include <utility>

#include "csrc/log.h"
#include "csrc/onnx-file-metadata.h"
#include "csrc/text-utils.h"

namespace trelvo {
namespace {

// The factory's log lines name the function "Create", whichever of its steps writes them.
constexpr char kCreate[] = "Create";

// Providers that need a build of their own; the message names the CMake switch.
struct RefusedProvider {
  // Compared with the whole provider string, case-sensitively, so "RKNN" or "rknn " is not refused
  // here.
  const char *name;
  const char *message;
};

// This table is the only list of refused providers in this file; refusing another one means adding
// a row.
constexpr RefusedProvider kRefusedProviders[] = {
    {"rknn", "Please rebuild trelvo with -DTRELVO_ENABLE_RKNN=ON if you want to use rknn."},
    {"axera", "Please rebuild trelvo with -DTRELVO_ENABLE_AXERA=ON if you want to use axera."},
    {"axcl", "Please rebuild trelvo with -DTRELVO_ENABLE_AXCL=ON if you want to use axcl."},
    {"ascend",
     "Please rebuild trelvo with -DTRELVO_ENABLE_ASCEND_NPU=ON if you want to use Ascend NPU."},
    {"qnn", "Please rebuild trelvo with -DTRELVO_ENABLE_QNN=ON if you want to use qnn."},
};

constexpr char kBuildDocs[] = "https://trelvo.example.org/install/accelerators.html";

// Returns normally for any provider not in the table, including the empty one; a listed provider
// ends the process before any family is chosen.
void RefuseAcceleratorProviders(const std::string &provider) {
  for (const auto &p : kRefusedProviders) {
    if (provider == p.name) TRELVO_FATAL_IN(kCreate, "%s See also %s", p.message, kBuildDocs);
  }
}

// The family chosen by the configured model files, in selection order; false when no
// family file decides.
bool ChooseByModelFiles(const OfflineModelConfig &mc, OfflineRecognizerKind *kind) {
  using K = OfflineRecognizerKind;
  // Eight families share the kCtc kind, so any one of these model fields being set is enough; the
  // flag is only consulted after the Paraformer check below.
  const bool has_ctc_model = !mc.nemo_ctc.model.empty() || !mc.brantel_ctc.model.empty() ||
                             !mc.tdnn.model.empty() || !mc.wenet_ctc.model.empty() ||
                             !mc.omnilingual.model.empty() || !mc.medasr.model.empty() ||
                             !mc.fire_red_asr_ctc.model.empty() || !mc.dolphin.model.empty();
  // The order decides when several fields are set: with both sense_voice.model and
  // paraformer.model the result is kSenseVoice, and with funasr_nano.encoder_adaptor plus a CTC
  // model it is kFunASRNano. Transducer files never decide here, so transducers are reached only
  // through model_type or the metadata.
  if (!mc.sense_voice.model.empty()) {
    *kind = K::kSenseVoice;
  } else if (!mc.funasr_nano.encoder_adaptor.empty()) {
    *kind = K::kFunASRNano;
  } else if (!mc.qwen3_asr.conv_frontend.empty()) {
    *kind = K::kQwen3ASR;
  } else if (!mc.paraformer.model.empty()) {
    *kind = K::kParaformer;
  } else if (has_ctc_model) {
    *kind = K::kCtc;
  } else if (!mc.whisper.encoder.empty()) {
    *kind = K::kWhisper;
  } else if (!mc.cohere_transcribe.encoder.empty()) {
    *kind = K::kCohereTranscribe;
  } else if (!mc.fire_red_asr.encoder.empty()) {
    *kind = K::kFireRedAsr;
  } else if (!mc.moonshine.preprocessor.empty()) {
    *kind = K::kMoonshine;
  } else if (!mc.moonshine.merged_decoder.empty()) {
    *kind = K::kMoonshineV2;
  } else if (!mc.canary.encoder.empty()) {
    *kind = K::kCanary;
  } else {
    // No family file is set; *kind is left untouched and the caller moves on to model_type.
    return false;
  }
  return true;
}

// The family named by the model-type option (exact names); false for any other value.
bool ChooseByModelType(const std::string &model_type, OfflineRecognizerKind *kind) {
  using K = OfflineRecognizerKind;
  // Exact matches only: "brantel2_ctc" is accepted but "brantel" is not, and any other name
  // returns false so that the caller logs it and falls back to the metadata.
  if (model_type == "transducer") {
    *kind = K::kTransducer;
  } else if (model_type == "nemo_transducer") {
    *kind = K::kTransducerNeMo;
  } else if (model_type == "paraformer") {
    *kind = K::kParaformer;
  } else if (model_type == "nemo_ctc" || model_type == "tdnn" || model_type == "brantel2_ctc" ||
             model_type == "wenet_ctc" || model_type == "telespeech_ctc") {
    *kind = K::kCtc;
  } else if (model_type == "whisper") {
    *kind = K::kWhisper;
  } else if (model_type == "moonshine") {
    *kind = K::kMoonshine;
  } else {
    return false;
  }
  return true;
}

// The file whose metadata names the model type: the first configured one of these.
std::string ProbeModelFile(const OfflineModelConfig &mc) {
  // Checked in this order, so with both a transducer encoder and a Paraformer model set, the
  // encoder's metadata is read; telespeech_ctc is a plain string, not a struct with a model
  // member.
  for (const std::string *f : {&mc.transducer.encoder_filename, &mc.paraformer.model,
                               &mc.nemo_ctc.model, &mc.telespeech_ctc, &mc.tdnn.model,
                               &mc.brantel_ctc.model, &mc.wenet_ctc.model, &mc.whisper.encoder}) {
    if (!f->empty()) return *f;
  }
  // Reached only when none of these paths is set.
  TRELVO_FATAL_IN(kCreate, "Please provide a model");
}

constexpr char kNoModelTypeMessage[] =
    "No model_type in the metadata!\n\n"
    "Please refer to the following pages to add metadata to your model:\n"
    "  1. Non-streaming transducer models from dunmore: "
    "https://trelvo.example.org/export/transducer.html\n"
    "  2. Non-streaming Paraformer models from FunASR: "
    "https://trelvo.example.org/export/paraformer.html\n"
    "  3. NeMo CTC and transducer models: https://trelvo.example.org/export/nemo.html\n"
    "  4. TDNN models of the yesno recipe: https://trelvo.example.org/export/tdnn.html\n"
    "  5. Whisper models: https://trelvo.example.org/export/whisper.html\n"
    "  6. WeNet CTC models: https://trelvo.example.org/export/wenet.html\n"
    "  7. TeleSpeech CTC models: https://trelvo.example.org/export/telespeech.html\n";

OfflineRecognizerKind ChooseByMetadata(const OfflineModelConfig &mc) {
  using K = OfflineRecognizerKind;
  // Read from the file itself where it can be: the family chosen loads the model once.
  const std::string model_type = LookupModelFileMetadata(ProbeModelFile(mc), "model_type", kCreate);
  // A missing or empty key is fatal; no family is guessed from the file names.
  if (model_type.empty()) TRELVO_FATAL_IN(kCreate, "%s", kNoModelTypeMessage);

  if (model_type == "conformer" || model_type == "brantel" || model_type == "brantel2") {
    return K::kTransducer;
  }
  if (model_type == "paraformer") return K::kParaformer;
  // The NeMo transducer kind needs both the decoder and the joiner. Without them a hybrid RNNT/CTC
  // model reaches the CTC check below and is decoded as CTC, while a pure RNNT model reaches the
  // fatal error at the end.
  const bool nemo_transducer_files =
      !mc.transducer.decoder_filename.empty() && !mc.transducer.joiner_filename.empty();
  if ((model_type == "EncDecHybridRNNTCTCBPEModel" || model_type == "EncDecRNNTBPEModel") &&
      nemo_transducer_files) {
    return K::kTransducerNeMo;
  }
  if (model_type == "EncDecCTCModelBPE" || model_type == "EncDecCTCModel" ||
      model_type == "EncDecHybridRNNTCTCBPEModel" || model_type == "tdnn" ||
      model_type == "brantel2_ctc" || model_type == "wenet_ctc" || model_type == "telespeech_ctc") {
    return K::kCtc;
  }
  // Prefix match: "whisper-tiny" or "whisper_base" both select kWhisper; for a string shorter than
  // seven characters compare looks at the whole string and cannot match.
  if (model_type.compare(0, 7, "whisper") == 0) return K::kWhisper;

  // The type comes from the model file, so it is logged through PrintableExcerpt.
  TRELVO_FATAL_IN(
      kCreate,
      "\nUnsupported model_type: %s\nWe support only the following model types at present: \n"
      " - Non-streaming transducer models from dunmore\n - Non-streaming Paraformer models from "
      "FunASR\n - EncDecCTCModelBPE models from NeMo\n - EncDecCTCModel models from NeMo\n - "
      "EncDecHybridRNNTCTCBPEModel models from NeMo\n - EncDecRNNTBPEModel models from NeMO - "
      "Whisper models\n - Tdnn models\n - Brantel CTC models\n - WeNet CTC models\n - "
      "TeleSpeech CTC models\n",
      PrintableExcerpt(model_type).c_str());
}

// The message of an FST-layer error on one line: the text after the level prefix that
// follows the source location, with line breaks turned into blanks.
std::string OneLineMessage(const std::runtime_error &e) {
  std::string text = e.what();
  constexpr char kErrorPrefix[] = "\n[E] ";
  const std::size_t pos = text.find(kErrorPrefix);
  // sizeof counts the terminating NUL, so subtracting one erases through the five prefix
  // characters. For "a.cc:12\n[E] bad arc\nnear 3" the result is "bad arc near 3"; text without
  // the prefix is kept whole, with only its line breaks changed.
  if (pos != std::string::npos) text.erase(0, pos + sizeof(kErrorPrefix) - 1);
  for (char &c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

// The result of `build`; an FST that cannot be read (std::runtime_error) ends the
// process with one log line naming `what` and the file.
template <typename Build>
auto BuildOrDie(const char *what, const std::string &filename, Build build) -> decltype(build()) {
  // Only std::runtime_error is caught; other exceptions propagate. decltype(build()) keeps the
  // builder's own return type, so one helper serves both a single normaliser and an archive's
  // vector.
  try {
    return build();
  } catch (const std::runtime_error &e) {
    TRELVO_FATAL("Could not read %s '%s': %s", what, filename.c_str(), OneLineMessage(e).c_str());
  }
}

std::vector<std::string> SplitAtCommas(const std::string &list) {
  std::vector<std::string> pieces;
  SplitStringToVector(list, ",", false, &pieces);
  return pieces;
}

}  // namespace

OfflineRecognizerKind ChooseOfflineRecognizer(const OfflineRecognizerConfig &config) {
  const OfflineModelConfig &mc = config.model_config;
  RefuseAcceleratorProviders(mc.provider);

  // Left uninitialised on purpose: it is read only after a chooser returned true, and both
  // choosers assign it on that path.
  OfflineRecognizerKind kind;
  if (ChooseByModelFiles(mc, &kind)) return kind;
  if (!mc.model_type.empty()) {
    if (ChooseByModelType(mc.model_type, &kind)) return kind;
    // An unknown model_type is only logged; the metadata then decides, which needs one of the
    // probe files to be configured.
    TRELVO_LOGE_IN(kCreate, "Invalid model_type: %s. Trying to load the model to get its type",
                   mc.model_type.c_str());
  }
  return ChooseByMetadata(mc);
}

OfflineRecognizerImpl::OfflineRecognizerImpl(const OfflineRecognizerConfig &config)
    : config_(config) {
  // The debug lines are logged here so that they name this constructor.
  const bool debug = config_.model_config.debug;
  // Normalisers from rule_fsts come before those from rule_fars, and ApplyInverseTextNormalization
  // runs them in insertion order, so swapping these blocks changes the output.
  if (!config_.rule_fsts.empty()) {
    for (const std::string &f : SplitAtCommas(config_.rule_fsts)) {
      if (debug) TRELVO_LOGE("rule fst: %s", f.c_str());
      // The lambda holds f by reference, which is safe because BuildOrDie calls it at once, inside
      // this iteration.
      itn_list_.push_back(
          BuildOrDie("rule fst", f, [&f] { return std::make_unique<RuleFstNormalizer>(f); }));
    }
  }
  if (!config_.rule_fars.empty()) {
    if (debug) TRELVO_LOGE("Loading FST archives");
    for (const std::string &f : SplitAtCommas(config_.rule_fars)) {
      if (debug) TRELVO_LOGE("rule far: %s", f.c_str());
      // An archive gives a vector of normalisers, which are moved to the end one by one so that
      // they keep the archive's order.
      auto normalizers = BuildOrDie("rule far", f, [&f] { return ReadRuleFstArchive(f); });
      itn_list_.insert(itn_list_.end(), std::make_move_iterator(normalizers.begin()),
                       std::make_move_iterator(normalizers.end()));
    }
    if (debug) TRELVO_LOGE("FST archives loaded!");
  }
  // Both the lexicon and the rule FSTs are required; with only one of them set, hr_ stays null and
  // ApplyHomophoneReplacer returns its input unchanged.
  if (!config_.hr.lexicon.empty() && !config_.hr.rule_fsts.empty()) {
    // The debug flag is changed on a copy, so the stored configuration keeps its own hr settings.
    HomophoneReplacerConfig hr = config_.hr;
    hr.debug = debug;
    hr_ = BuildOrDie("the homophone replacer's rule fst", hr.rule_fsts,
                     [&hr] { return std::make_unique<HomophoneReplacer>(hr); });
  }
}

OfflineRecognizerImpl::~OfflineRecognizerImpl() = default;

std::unique_ptr<OfflineStream> OfflineRecognizerImpl::CreateStream(
    const std::string & /*hotwords*/) const {
  // Families that support hotwords override this overload; for any other family a call ends the
  // process.
  TRELVO_FATAL("Only transducer models support contextual biasing.");
}

void OfflineRecognizerImpl::SetConfig(const OfflineRecognizerConfig &config) { config_ = config; }

std::string OfflineRecognizerImpl::ApplyInverseTextNormalization(std::string text) const {
  // Invalid bytes are removed before the first stage, so every FST receives well-formed UTF-8;
  // with no stages configured, this removal is the only change.
  text = RemoveInvalidUtf8Sequences(text);
  for (const auto &normalizer : itn_list_) text = normalizer->Normalize(text, true);
  return text;
}

std::string OfflineRecognizerImpl::ApplyHomophoneReplacer(std::string text) const {
  if (hr_ == nullptr) return text;
  // The replacer's output goes through the same UTF-8 filter, so the returned text holds only
  // well-formed sequences.
  return RemoveInvalidUtf8Sequences(hr_->Apply(text));
}

std::unique_ptr<OfflineStream> OfflineRecognizerImpl::CreateStreamDefault(
    const OfflineRecognizerConfig &own) {
  // Reads the argument's feat_config, not the base's copy, so an implementation that adjusted its
  // own feature settings gets streams built with them.
  return std::make_unique<OfflineStream>(own.feat_config);
}

}  // namespace trelvo
