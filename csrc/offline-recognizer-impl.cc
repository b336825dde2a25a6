#include "csrc/offline-recognizer-impl.h"

#include "csrc/log.h"
#include "csrc/onnx-utils.h"
#include "csrc/text-utils.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

// The factory's log lines name the function "Create", whichever of its steps writes them.
#define TRELVO_CREATE_LOGE(...) ::trelvo::LogLine(__FILE__, "Create", __LINE__, __VA_ARGS__)
#define TRELVO_CREATE_FATAL(...)     \
  do {                               \
    TRELVO_CREATE_LOGE(__VA_ARGS__); \
    ::trelvo::FatalExit();           \
  } while (0)

namespace trelvo {
namespace {

// Providers that need a build of their own; the message names the CMake switch.
struct RefusedProvider {
  const char *name;
  const char *message;
};

constexpr RefusedProvider kRefusedProviders[] = {
    {"rknn", "Please rebuild trelvo with -DTRELVO_ENABLE_RKNN=ON if you want to use rknn."},
    {"axera", "Please rebuild trelvo with -DTRELVO_ENABLE_AXERA=ON if you want to use axera."},
    {"axcl", "Please rebuild trelvo with -DTRELVO_ENABLE_AXCL=ON if you want to use axcl."},
    {"ascend",
     "Please rebuild trelvo with -DTRELVO_ENABLE_ASCEND_NPU=ON if you want to use Ascend NPU."},
    {"qnn", "Please rebuild trelvo with -DTRELVO_ENABLE_QNN=ON if you want to use qnn."},
};

constexpr char kBuildDocs[] = "https://trelvo.example.org/install/accelerators.html";

void RefuseAcceleratorProviders(const std::string &provider) {
  for (const auto &p : kRefusedProviders) {
    if (provider == p.name) TRELVO_CREATE_FATAL("%s See also %s", p.message, kBuildDocs);
  }
}

// The family chosen by the configured model files, in selection order; false when no
// family file decides.
bool ChooseByModelFiles(const OfflineModelConfig &mc, OfflineRecognizerKind *kind) {
  using K = OfflineRecognizerKind;
  const bool has_ctc_model = !mc.nemo_ctc.model.empty() || !mc.brantel_ctc.model.empty() ||
                             !mc.tdnn.model.empty() || !mc.wenet_ctc.model.empty() ||
                             !mc.omnilingual.model.empty() || !mc.medasr.model.empty() ||
                             !mc.fire_red_asr_ctc.model.empty() || !mc.dolphin.model.empty();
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
    return false;
  }
  return true;
}

// The family named by the model-type option (exact names); false for any other value.
bool ChooseByModelType(const std::string &model_type, OfflineRecognizerKind *kind) {
  using K = OfflineRecognizerKind;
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
  for (const std::string *f : {&mc.transducer.encoder_filename, &mc.paraformer.model,
                               &mc.nemo_ctc.model, &mc.telespeech_ctc, &mc.tdnn.model,
                               &mc.brantel_ctc.model, &mc.wenet_ctc.model, &mc.whisper.encoder}) {
    if (!f->empty()) return *f;
  }
  TRELVO_CREATE_FATAL("Please provide a model");
}

// The "model_type" entry of the custom metadata of `filename`, read with a session of
// its own that is released before returning. A file ONNX Runtime cannot load raises its
// exception.
std::string ReadModelTypeMetadata(const std::string &filename) {
  Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "");
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(1);
  options.SetInterOpNumThreads(1);
  Ort::Session session(env, filename.c_str(), options);
  const Ort::ModelMetadata meta_data = session.GetModelMetadata();
  Ort::AllocatorWithDefaultOptions allocator;
  return LookupCustomModelMetaData(meta_data, "model_type", allocator);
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
  const std::string model_type = ReadModelTypeMetadata(ProbeModelFile(mc));
  if (model_type.empty()) TRELVO_CREATE_FATAL("%s", kNoModelTypeMessage);

  if (model_type == "conformer" || model_type == "brantel" || model_type == "brantel2") {
    return K::kTransducer;
  }
  if (model_type == "paraformer") return K::kParaformer;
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
  if (model_type.compare(0, 7, "whisper") == 0) return K::kWhisper;

  TRELVO_CREATE_FATAL(
      "\nUnsupported model_type: %s\nWe support only the following model types at present: \n"
      " - Non-streaming transducer models from dunmore\n - Non-streaming Paraformer models from "
      "FunASR\n - EncDecCTCModelBPE models from NeMo\n - EncDecCTCModel models from NeMo\n - "
      "EncDecHybridRNNTCTCBPEModel models from NeMo\n - EncDecRNNTBPEModel models from NeMO - "
      "Whisper models\n - Tdnn models\n - Brantel CTC models\n - WeNet CTC models\n - "
      "TeleSpeech CTC models\n",
      model_type.c_str());
}

}  // namespace

OfflineRecognizerKind ChooseOfflineRecognizer(const OfflineRecognizerConfig &config) {
  const OfflineModelConfig &mc = config.model_config;
  RefuseAcceleratorProviders(mc.provider);

  OfflineRecognizerKind kind;
  if (ChooseByModelFiles(mc, &kind)) return kind;
  if (!mc.model_type.empty()) {
    if (ChooseByModelType(mc.model_type, &kind)) return kind;
    TRELVO_CREATE_LOGE("Invalid model_type: %s. Trying to load the model to get its type",
                       mc.model_type.c_str());
  }
  return ChooseByMetadata(mc);
}

OfflineRecognizerImpl::OfflineRecognizerImpl(const OfflineRecognizerConfig &config)
    : config_(config) {}

OfflineRecognizerImpl::~OfflineRecognizerImpl() = default;

std::unique_ptr<OfflineStream> OfflineRecognizerImpl::CreateStream(
    const std::string & /*hotwords*/) const {
  TRELVO_FATAL("Only transducer models support contextual biasing.");
}

void OfflineRecognizerImpl::SetConfig(const OfflineRecognizerConfig &config) { config_ = config; }

std::string OfflineRecognizerImpl::ApplyInverseTextNormalization(std::string text) const {
  return RemoveInvalidUtf8Sequences(text);
}

std::string OfflineRecognizerImpl::ApplyHomophoneReplacer(std::string text) const { return text; }

std::unique_ptr<OfflineStream> OfflineRecognizerImpl::CreateStreamDefault(
    const OfflineRecognizerConfig &own) {
  return std::make_unique<OfflineStream>(own.feat_config);
}

}  // namespace trelvo
