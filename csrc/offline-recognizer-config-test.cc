/*
 * Checks OfflineRecognizerConfig: Validate's verdicts and log messages for the root settings and
 * each model family, the text forms from ToString, the command-line names Register gives the
 * fields, and the codes IsSupportedCohereLanguage accepts. Validation cases run through
 * ExpectValidation. It starts each case from a default config whose tokens file exists, lets the
 * case's lambda change it, captures what Validate writes to stderr, and looks for the expected
 * message there. ConfigFiles supplies a folder where the listed files exist and names such as
 * none.onnx do not, so each case can steer the existence checks.
 */
#include "csrc/offline-recognizer-config.h"

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "csrc/parse-options.h"
#include "csrc/text-utils.h"
#include "gtest/gtest.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

// A folder holding every file the cases name, so that "exists" checks can pass.
class ConfigFiles {
 public:
  // Every file gets some content so that it exists. The three tokenizer files hold an empty JSON
  // object, and the others hold a single letter.
  ConfigFiles() {
    for (const char *f :
         {"tokens.txt", "a.onnx",    "b.onnx",    "c.onnx",      "lm.onnx",    "hot.txt",
          "graph.fst",  "r.fst",     "x.fst",     "lexicon.txt", "bpe.vocab",  "model.int8.onnx",
          "model.ort",  "enc.om",    "pred.om",   "dec.om",      "encoder.om", "predictor.om",
          "decoder.om", "libenc.so", "libdec.so", "libjoin.so",  "e.bin",      "d.bin",
          "j.bin",      "enc.dat",   "m.rknn",    "far.far"}) {
      testing::WriteTextFile(dir_.File(f), "x");
    }
    for (const char *f : {"vocab.json", "merges.txt", "tokenizer.json"}) {
      testing::WriteTextFile(dir_.File(f), "{}");
    }
  }
  // Builds a path inside the folder without creating anything, so any name not written above gives
  // a file that does not exist.
  std::string operator()(const std::string &name) const { return dir_.File(name); }
  const std::string &dir() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
};

// One validation case: a label for failure output, the change to make, the expected verdict, and a
// text to find in the log.
struct ValidateCase {
  const char *name;
  std::function<void(const ConfigFiles &, OfflineRecognizerConfig *)> configure;
  bool valid;
  std::string message;  // expected in the log when not empty
};

// All cases share one folder, so a file that one case writes stays there for the cases after it.
// Apart from that, each case starts from a fresh default config.
void ExpectValidation(const std::vector<ValidateCase> &cases) {
  const ConfigFiles f;
  for (const auto &c : cases) {
    OfflineRecognizerConfig config;
    config.model_config.tokens = f("tokens.txt");
    c.configure(f, &config);
    ::testing::internal::CaptureStderr();
    const bool valid = config.Validate();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(valid, c.valid) << c.name << "\n" << err;
    std::string message = c.message;
    // $DIR in an expected message is replaced with the folder's path, which differs from run to
    // run, and every occurrence is replaced.
    for (size_t pos; (pos = message.find("$DIR")) != std::string::npos;) {
      message.replace(pos, 4, f.dir());
    }
    // An empty message is found at position 0 of any log, so such a case checks only the verdict.
    EXPECT_NE(err.find(message), std::string::npos) << c.name << "\n" << err;
  }
}

using F = const ConfigFiles &;
using C = OfflineRecognizerConfig *;

TEST(OfflineRecognizerConfigTest, ValidatesTheRootInOrder) {
  // The first problem met decides the message, so some cases also fix which check comes first, for
  // example the decoding method before the hotwords file.
  ExpectValidation({
      {"tokens only", [](F, C) {}, true, ""},
      {"no tokens", [](F, C c) { c->model_config.tokens = ""; }, false,
       "tokens: '' does not exist"},
      {"beam search with LM needs active paths",
       [](F f, C c) {
         // The lower bound on active paths is shown failing with beam search plus a language
         // model, and the next case shows that greedy search skips it.
         c->decoding_method = "modified_beam_search";
         c->lm_config.model = f("lm.onnx");
         c->max_active_paths = 0;
       },
       false, "max_active_paths is less than 0! Given: 0"},
      {"greedy search ignores active paths",
       [](F f, C c) {
         c->lm_config.model = f("lm.onnx");
         c->max_active_paths = 0;
       },
       true, ""},
      {"beam search keeps at most 1000 paths",
       [](F, C c) {
         // 1000 is the largest count beam search accepts. 2147483647 is refused even without a
         // language model, while greedy search accepts it.
         c->decoding_method = "modified_beam_search";
         c->max_active_paths = 1000;
       },
       true, ""},
      {"beam search refuses more paths",
       [](F, C c) {
         c->decoding_method = "modified_beam_search";
         c->max_active_paths = 2147483647;
       },
       false, "--max-active-paths must be at most 1000. Given: 2147483647"},
      {"greedy search ignores many paths", [](F, C c) { c->max_active_paths = 2147483647; }, true,
       ""},
      {"missing LM",
       [](F f, C c) {
         c->decoding_method = "modified_beam_search";
         // Under beam search both the language model and its LODR FST must exist, and each is
         // reported with its full path.
         c->lm_config.model = f("none.onnx");
       },
       false, "'$DIR/none.onnx' does not exist"},
      {"missing LODR FST",
       [](F f, C c) {
         c->decoding_method = "modified_beam_search";
         c->lm_config.model = f("lm.onnx");
         c->lm_config.lodr_fst = f("none.fst");
       },
       false, "'$DIR/none.fst' does not exist"},
      {"hotwords need beam search before they need to exist",
       [](F f, C c) { c->hotwords_file = f("none.txt"); }, false,
       "Please use --decoding-method=modified_beam_search if you provide --hotwords-file. "
       "Given --decoding-method='greedy_search'"},
      {"missing hotwords",
       [](F f, C c) {
         // With beam search the missing hotwords file itself is reported; the case before shows
         // that greedy search fails first on the decoding method.
         c->decoding_method = "modified_beam_search";
         c->hotwords_file = f("none.txt");
       },
       false, "--hotwords-file: '$DIR/none.txt' does not exist"},
      {"existing hotwords",
       [](F f, C c) {
         // The graph cases that follow refuse a decoding graph that does not exist, naming both it
         // and fst_decoder in the log, and accept one that exists.
         c->decoding_method = "modified_beam_search";
         c->hotwords_file = f("hot.txt");
       },
       true, ""},
      {"missing graph", [](F f, C c) { c->ctc_fst_decoder_config.graph = f("none.fst"); }, false,
       "graph: '$DIR/none.fst' does not exist"},
      {"graph error names the decoder",
       [](F f, C c) { c->ctc_fst_decoder_config.graph = f("none.fst"); }, false,
       "Errors in fst_decoder"},
      {"existing graph", [](F f, C c) { c->ctc_fst_decoder_config.graph = f("graph.fst"); }, true,
       ""},
      {"empty rule fst piece", [](F f, C c) { c->rule_fsts = f("r.fst") + ",," + f("x.fst"); },
       false, "Rule fst '' does not exist. "},
      {"trailing comma in rule fsts", [](F f, C c) { c->rule_fsts = f("r.fst") + ","; }, false,
       "Rule fst '' does not exist. "},
      {"missing rule far", [](F f, C c) { c->rule_fars = f("none.far"); }, false,
       "Rule far '$DIR/none.far' does not exist. "},
      {"rule files present",
       [](F f, C c) {
         // Rule FSTs form a comma-separated list, and every piece must exist. The cases before
         // show that an empty piece, from a doubled or a trailing comma, is reported as ''.
         c->rule_fsts = f("r.fst") + "," + f("x.fst");
         c->rule_fars = f("far.far");
       },
       true, ""},
      {"lexicon alone leaves the replacer off", [](F f, C c) { c->hr.lexicon = f("none.txt"); },
       true, ""},
      {"replacer with dict dir warns",
       [](F f, C c) {
         // dict_dir only brings a warning, so the case is still valid.
         c->hr.dict_dir = "x";
         c->hr.lexicon = f("lexicon.txt");
         c->hr.rule_fsts = f("r.fst");
       },
       true, "From trelvo v1.12.15, you don't need to provide dict_dir for this model. Ignore it"},
      {"missing lexicon",
       [](F f, C c) {
         // With rule FSTs given, the lexicon must exist; the earlier case with a missing lexicon
         // and no rule FSTs passed.
         c->hr.lexicon = f("none.txt");
         c->hr.rule_fsts = f("r.fst");
       },
       false, "--hr-lexicon: '$DIR/none.txt' does not exist"},
      {"missing replacer fst",
       [](F f, C c) {
         // A missing replacer FST gets the same message as a missing root rule FST.
         c->hr.lexicon = f("lexicon.txt");
         c->hr.rule_fsts = f("none.fst");
       },
       false, "Rule fst '$DIR/none.fst' does not exist. "},
  });
}

// The replacer takes a single rule FST. Two names, or one name with a trailing comma, end the
// process with code 255 instead of returning false, while the same trailing comma in the root
// rule_fsts only logs a missing ''.
TEST(OfflineRecognizerConfigTest, ReplacerAcceptsOneRuleFstOnly) {
  const ConfigFiles f;
  for (const std::string &rules : {f("r.fst") + "," + f("x.fst"), f("r.fst") + ","}) {
    OfflineRecognizerConfig config;
    config.model_config.tokens = f("tokens.txt");
    config.hr.lexicon = f("lexicon.txt");
    config.hr.rule_fsts = rules;
    EXPECT_EXIT(config.Validate(), ::testing::ExitedWithCode(255), "Only 1 file is supported now.");
  }
}

TEST(OfflineRecognizerConfigTest, ValidatesTheModelRecord) {
  ExpectValidation({
      {"no threads", [](F, C c) { c->model_config.num_threads = 0; }, false,
       "num_threads should be > 0. Given 0"},
      {"rknn skips the thread check",
       [](F, C c) {
         // The rknn provider skips the thread-count check, so 0 threads pass.
         c->model_config.provider = "rknn";
         c->model_config.num_threads = 0;
       },
       true, ""},
      {"rknn model without rknn", [](F f, C c) { c->model_config.sense_voice.model = f("m.rknn"); },
       false,
       "--provider is cpu, which is not rknn, but you pass a rknn model filename. model: "
       "'$DIR/m.rknn'"},
      {"onnx model with rknn",
       [](F f, C c) {
         // Provider and model suffix must agree both ways: a .rknn file needs the rknn provider,
         // and the rknn provider refuses an .onnx file.
         c->model_config.provider = "rknn";
         c->model_config.sense_voice.model = f("a.onnx");
       },
       false, "--provider is rknn, but you pass an onnx model filename. model: '$DIR/a.onnx'"},
      {"bpe unit needs a vocabulary", [](F, C c) { c->model_config.modeling_unit = "bpe"; }, false,
       "bpe_vocab: '' does not exist"},
      {"bbpe unit with a vocabulary",
       [](F f, C c) {
         // Both bpe and bbpe units need an existing bpe_vocab, and without one the message shows
         // the empty name.
         c->model_config.modeling_unit = "bbpe";
         c->model_config.bpe_vocab = f("bpe.vocab");
       },
       true, ""},
      {"only the first family is validated",
       [](F f, C c) {
         // Only the first family found is validated, so with paraformer set, the whisper encoder
         // that does not exist goes unchecked.
         c->model_config.paraformer.model = f("a.onnx");
         c->model_config.whisper.encoder = f("none.onnx");
       },
       true, ""},
      {"telespeech present", [](F f, C c) { c->model_config.telespeech_ctc = f("a.onnx"); }, true,
       ""},
      {"telespeech missing", [](F f, C c) { c->model_config.telespeech_ctc = f("none.onnx"); },
       false, "telespeech_ctc: '$DIR/none.onnx' does not exist"},
      {"qnn provider with onnx transducer",
       [](F f, C c) {
         // With the qnn provider a transducer must use .so models or a context binary. .onnx files
         // are refused, and all three names appear in the message, empty ones included.
         c->model_config.provider = "qnn";
         c->model_config.transducer.encoder_filename = f("a.onnx");
       },
       false,
       "--provider=qnn requires QNN offline transducer artifacts (*.so or "
       "--transducer.qnn-context-binary). Given encoder: '$DIR/a.onnx', decoder: '', joiner: ''"},
      {"qnn transducer without qnn provider",
       [](F f, C c) { c->model_config.transducer.encoder_filename = f("libenc.so"); }, false,
       "Offline transducer QNN artifacts require --provider=qnn. Given provider: 'cpu'"},
      {"transducer files present",
       [](F f, C c) {
         // Three existing transducer files pass, and the case before shows that .so transducer
         // files need the qnn provider.
         auto &t = c->model_config.transducer;
         t.encoder_filename = f("a.onnx");
         t.decoder_filename = f("b.onnx");
         t.joiner_filename = f("c.onnx");
       },
       true, ""},
      {"transducer decoder missing",
       [](F f, C c) {
         auto &t = c->model_config.transducer;
         // The decoder that was left out is reported as an empty name, though the encoder and
         // joiner exist.
         t.encoder_filename = f("a.onnx");
         t.joiner_filename = f("c.onnx");
       },
       false, "transducer decoder: '' does not exist"},
  });
}

// With --provider=qnn and a QNN backend, the transducer's QNN artifacts are checked.
void QnnTransducer(C c) {
  // The library names are not files in the folder, and the cases below still pass, so these
  // libraries need not exist.
  c->model_config.provider = "qnn";
  c->model_config.transducer.qnn_config.backend_lib = "libQnnHtp.so";
  c->model_config.transducer.qnn_config.system_lib = "libQnnSystem.so";
}

TEST(OfflineRecognizerConfigTest, ValidatesQnnArtifacts) {
  ExpectValidation({
      {"two context binaries for a transducer",
       [](F, C c) {
         QnnTransducer(c);
         // Binaries form a comma list with one entry per network, so two entries fail for a
         // transducer.
         c->model_config.transducer.qnn_config.context_binary = "a.bin,b.bin";
       },
       false,
       "For offline transducer with QNN, you should provide 3 context binaries separated by "
       "commas. Given 'a.bin,b.bin'"},
      {"existing context binaries need no libraries",
       [](F f, C c) {
         QnnTransducer(c);
         // Four pieces with one empty still count as three, because the empty piece is skipped.
         // With all three present, no .so models are needed.
         c->model_config.transducer.qnn_config.context_binary =
             f("e.bin") + ",," + f("d.bin") + "," + f("j.bin");
       },
       true, ""},
      {"a missing binary needs the libraries",
       [](F f, C c) {
         QnnTransducer(c);
         // One binary that does not exist means the encoder, decoder and joiner must all be .so
         // files, and here they are empty.
         c->model_config.transducer.qnn_config.context_binary =
             f("e.bin") + "," + f("d.bin") + "," + f("none.bin");
       },
       false,
       "For offline transducer with QNN, encoder/decoder/joiner should be *.so when context "
       "binaries are missing. Given encoder: '', decoder: '', joiner: ''"},
      {"libraries stand in for a missing binary",
       [](F f, C c) {
         QnnTransducer(c);
         auto &t = c->model_config.transducer;
         t.encoder_filename = f("libenc.so");
         t.decoder_filename = f("libdec.so");
         t.joiner_filename = f("libjoin.so");
         // The three .so models make the missing binary acceptable.
         t.qnn_config.context_binary = f("e.bin") + "," + f("d.bin") + "," + f("none.bin");
       },
       true, ""},
      {"context binary suffix",
       [](F f, C c) {
         QnnTransducer(c);
         // Every binary must end in .bin, so enc.dat is refused even though it exists.
         c->model_config.transducer.qnn_config.context_binary =
             f("enc.dat") + "," + f("d.bin") + "," + f("j.bin");
       },
       false, "QNN context binary should end with .bin. Given '$DIR/enc.dat'"},
      {"qnn backend library required",
       [](F f, C c) {
         // Without a backend library the qnn provider is refused, even with .so models.
         c->model_config.provider = "qnn";
         auto &t = c->model_config.transducer;
         t.encoder_filename = f("libenc.so");
         t.decoder_filename = f("libdec.so");
         t.joiner_filename = f("libjoin.so");
       },
       false, "Please provide path to libQnnHtp.so if you use qnn"},
      {"system library for an existing binary",
       [](F f, C c) {
         c->model_config.nemo_ctc.qnn_config.backend_lib = "libQnnHtp.so";
         // One existing binary among the pieces requires the system library; the next case, where
         // no binary exists, does not need it.
         c->model_config.nemo_ctc.qnn_config.context_binary = f("none.bin") + ",," + f("e.bin");
         c->model_config.nemo_ctc.model = f("libenc.so");
       },
       false, "Please provide --qnn-system-lib when you provide --qnn-context-binary"},
      {"binaries that do not exist need no system library",
       [](F f, C c) {
         c->model_config.nemo_ctc.qnn_config.backend_lib = "libQnnHtp.so";
         c->model_config.nemo_ctc.qnn_config.context_binary = f("none.bin");
         c->model_config.nemo_ctc.model = f("libenc.so");
       },
       true, ""},
      {"context binary skips the nemo model check",
       [](F f, C c) {
         // With a context binary set, the nemo model file is not checked for existence, even under
         // the default provider.
         c->model_config.nemo_ctc.model = f("none.onnx");
         c->model_config.nemo_ctc.qnn_config.context_binary = f("e.bin");
       },
       true, ""},
      {"sense voice context binary that does not exist",
       [](F f, C c) { c->model_config.sense_voice.qnn_config.context_binary = f("none.bin"); },
       false, "Model is empty, but you provide a context binary that does not exist"},
      {"whisper qnn skips the task check",
       [](F f, C c) {
         // Whisper with .so models and a backend library skips the task check, while the same
         // "Transcribe" fails for .onnx models below. The case before shows sense voice refusing a
         // context binary that does not exist when its model is empty.
         auto &w = c->model_config.whisper;
         w.encoder = f("libenc.so");
         w.decoder = f("libdec.so");
         w.task = "Transcribe";
         w.qnn_config.backend_lib = "libQnnHtp.so";
       },
       true, ""},
      {"whisper qnn binaries",
       [](F f, C c) {
         auto &w = c->model_config.whisper;
         w.encoder = f("a.onnx");
         // Whisper takes two binaries, encoder then decoder, so a single one fails.
         w.qnn_config.context_binary = f("e.bin");
       },
       false,
       "For offline whisper with QNN, you should provide 2 context binaries separated by commas "
       "(encoder,decoder). Given '$DIR/e.bin'"},
      {"moonshine qnn encoder",
       [](F f, C c) {
         auto &m = c->model_config.moonshine;
         m.decoder = f("libdec.so");
         // Moonshine with a backend library needs an encoder file or an encoder binary, so a
         // decoder alone is refused.
         m.qnn_config.backend_lib = "libQnnHtp.so";
       },
       false, "Please provide --moonshine-encoder or encoder context binary"},
  });
}

TEST(OfflineRecognizerConfigTest, ValidatesModelFamilies) {
  ExpectValidation({
      {"ascend names",
       [](F f, C c) {
         // The three .om files must be named encoder.om, predictor.om and decoder.om in that
         // order; other names fail even though the files exist.
         c->model_config.paraformer.model = f("enc.om") + "," + f("pred.om") + "," + f("dec.om");
       },
       false,
       "For Ascend NPU, you should pass /path/to/encoder.om,/path/to/predictor.om,"
       "/path/to/decoder.om. Given '$DIR/enc.om,$DIR/pred.om,$DIR/dec.om'"},
      {"ascend files",
       [](F f, C c) {
         // The expected names pass. The cases after this one show the suffix rule: model.int8.onnx
         // is accepted by its last suffix, and model.ort is refused.
         c->model_config.paraformer.model =
             f("encoder.om") + "," + f("predictor.om") + "," + f("decoder.om");
       },
       true, ""},
      {"paraformer onnx", [](F f, C c) { c->model_config.paraformer.model = f("model.int8.onnx"); },
       true, ""},
      {"paraformer suffix", [](F f, C c) { c->model_config.paraformer.model = f("model.ort"); },
       false, "Please pass *.onnx, *.om, *.rknn, or *.so models. Given '$DIR/model.ort'"},
      {"paraformer missing", [](F f, C c) { c->model_config.paraformer.model = f("none.onnx"); },
       false, "Paraformer model '$DIR/none.onnx' does not exist"},
      {"sense voice language",
       [](F f, C c) {
         c->model_config.sense_voice.model = f("a.onnx");
         // The language must match a listed code exactly, so "EN" fails, and an empty language
         // passes as auto.
         c->model_config.sense_voice.language = "EN";
       },
       false,
       "Invalid sense-voice-language: 'EN'. Valid values are: auto, zh, en, ja, ko, yue. Or you "
       "can leave it empty to use 'auto'"},
      {"sense voice empty language",
       [](F f, C c) {
         c->model_config.sense_voice.model = f("a.onnx");
         c->model_config.sense_voice.language = "";
       },
       true, ""},
      {"nemo ctc missing", [](F f, C c) { c->model_config.nemo_ctc.model = f("none.onnx"); }, false,
       "NeMo model: '$DIR/none.onnx' does not exist"},
      {"brantel ctc missing", [](F f, C c) { c->model_config.brantel_ctc.model = f("none.onnx"); },
       false, "Brantel CTC model '$DIR/none.onnx' does not exist"},
      {"tdnn", [](F f, C c) { c->model_config.tdnn.model = f("none.onnx"); }, false,
       "tdnn model file $DIR/none.onnx does not exist"},
      {"wenet", [](F f, C c) { c->model_config.wenet_ctc.model = f("none.onnx"); }, false,
       "WeNet model: '$DIR/none.onnx' does not exist"},
      {"dolphin", [](F f, C c) { c->model_config.dolphin.model = f("none.onnx"); }, false,
       "Dolphin model '$DIR/none.onnx' does not exist"},
      {"omnilingual", [](F f, C c) { c->model_config.omnilingual.model = f("none.onnx"); }, false,
       "Omnilingual ASR CTC model file '$DIR/none.onnx' does not exist"},
      {"medasr", [](F f, C c) { c->model_config.medasr.model = f("none.onnx"); }, false,
       "MedASR model: '$DIR/none.onnx' does not exist"},
      {"fire red asr ctc",
       [](F f, C c) { c->model_config.fire_red_asr_ctc.model = f("none.onnx"); }, false,
       "FireRedASR CTC model: '$DIR/none.onnx' does not exist"},
      {"tdnn present", [](F f, C c) { c->model_config.tdnn.model = f("a.onnx"); }, true, ""},
      {"whisper task is exact",
       [](F f, C c) {
         // Each single-file family names its own model in its missing-file message, as the
         // one-line cases above show. The whisper task must be exactly transcribe or translate, so
         // the capitalised form fails.
         c->model_config.whisper.encoder = f("a.onnx");
         c->model_config.whisper.decoder = f("b.onnx");
         c->model_config.whisper.task = "Transcribe";
       },
       false, "--whisper-task supports only translate and transcribe. Given: Transcribe"},
      {"whisper decoder", [](F f, C c) { c->model_config.whisper.encoder = f("a.onnx"); }, false,
       "Please provide --whisper-decoder"},
      {"whisper encoder missing",
       [](F f, C c) { c->model_config.whisper.encoder = f("none.onnx"); }, false,
       "whisper encoder: '$DIR/none.onnx' does not exist"},
      {"moonshine v2 with cached decoder",
       [](F f, C c) {
         // A merged decoder marks moonshine v2, which refuses a cached decoder; without the cached
         // decoder it passes.
         auto &m = c->model_config.moonshine;
         m.encoder = f("a.onnx");
         m.merged_decoder = f("b.onnx");
         m.cached_decoder = f("c.onnx");
       },
       false, "Please don't provide cached decoder for moonshine v2"},
      {"moonshine v2",
       [](F f, C c) {
         c->model_config.moonshine.encoder = f("a.onnx");
         c->model_config.moonshine.merged_decoder = f("b.onnx");
       },
       true, ""},
      {"moonshine v1 asks for the uncached decoder",
       [](F f, C c) {
         // A preprocessor marks v1, which then asks for the uncached decoder. With neither a
         // preprocessor nor a merged decoder, the message offers both.
         c->model_config.moonshine.encoder = f("a.onnx");
         c->model_config.moonshine.preprocessor = f("b.onnx");
       },
       false, "Please provide --moonshine-uncached-decoder for v1"},
      {"moonshine without decoders",
       [](F f, C c) { c->model_config.moonshine.encoder = f("a.onnx"); }, false,
       "Please provide --moonshine-preprocessor for v1 or --moonshine-merged-decoder for v2"},
      {"fire red asr encoder",
       [](F f, C c) { c->model_config.fire_red_asr.encoder = f("none.onnx"); }, false,
       "FireRedAsr encoder file '$DIR/none.onnx' does not exist"},
      {"canary decoder", [](F f, C c) { c->model_config.canary.encoder = f("a.onnx"); }, false,
       "Please provide --canary-decoder"},
      {"cohere language is exact",
       [](F f, C c) {
         // The language must be listed exactly, so "EN" fails. An empty language passes here,
         // which leaves each stream to name one.
         auto &m = c->model_config.cohere_transcribe;
         m.encoder = f("a.onnx");
         m.decoder = f("b.onnx");
         m.language = "EN";
       },
       false,
       "Invalid --cohere-transcribe-language: 'EN'. Supported values: ar, de, el, en, es, fr, "
       "it, ja, ko, nl, pl, pt, vi, zh"},
      {"cohere without language",
       [](F f, C c) {
         c->model_config.cohere_transcribe.encoder = f("a.onnx");
         c->model_config.cohere_transcribe.decoder = f("b.onnx");
       },
       true, ""},
      {"cohere decoder missing",
       [](F f, C c) {
         c->model_config.cohere_transcribe.encoder = f("a.onnx");
         // Both model files must exist, and a missing decoder is named with its full path.
         c->model_config.cohere_transcribe.decoder = f("none.onnx");
       },
       false, "cohere-transcribe decoder file '$DIR/none.onnx' does not exist"},
  });
}

// The three model files exist, and the tokenizer is the shared folder, which holds vocab.json,
// merges.txt and tokenizer.json.
void FunAsrNano(F f, C c) {
  c->model_config.tokens = "";  // read from the tokenizer folder instead
  auto &m = c->model_config.funasr_nano;
  m.encoder_adaptor = f("a.onnx");
  m.llm = f("b.onnx");
  m.embedding = f("c.onnx");
  m.tokenizer = f.dir();
}

// Like FunAsrNano, but tokenizer_config.json is missing from the folder until a case writes it.
void Qwen3Asr(F f, C c) {
  c->model_config.tokens = "";
  auto &m = c->model_config.qwen3_asr;
  m.conv_frontend = f("a.onnx");
  m.encoder = f("b.onnx");
  m.decoder = f("c.onnx");
  m.tokenizer = f.dir();
}

TEST(OfflineRecognizerConfigTest, ValidatesLlmFamilies) {
  ExpectValidation({
      {"funasr-nano", FunAsrNano, true, ""},
      {"funasr-nano temperature 0",
       [](F f, C c) {
         FunAsrNano(f, c);
         // Temperature 0 is accepted; in these cases only non-finite temperatures are refused.
         c->model_config.funasr_nano.temperature = 0;
       },
       true, ""},
      {"funasr-nano top-p",
       [](F f, C c) {
         FunAsrNano(f, c);
         // top_p must lie in [0, 1], and NaN fails the same range check and prints as nan.
         c->model_config.funasr_nano.top_p = 1.5f;
       },
       false, "--funasr-nano-top-p should be in [0.0, 1.0]. Given: 1.500000"},
      {"funasr-nano infinite temperature",
       [](F f, C c) {
         FunAsrNano(f, c);
         // An infinite temperature gets its own finite-number message.
         c->model_config.funasr_nano.temperature = std::numeric_limits<float>::infinity();
       },
       false, "--funasr-nano-temperature should be a finite number. Given: inf"},
      {"funasr-nano NaN top-p",
       [](F f, C c) {
         FunAsrNano(f, c);
         c->model_config.funasr_nano.top_p = std::numeric_limits<float>::quiet_NaN();
       },
       false, "--funasr-nano-top-p should be in [0.0, 1.0]. Given: nan"},
      {"funasr-nano llm",
       [](F f, C c) {
         FunAsrNano(f, c);
         // An empty llm is reported as required rather than as a missing file.
         c->model_config.funasr_nano.llm = "";
       },
       false, "--funasr-nano-llm is required"},
      {"funasr-nano embedding",
       [](F f, C c) {
         FunAsrNano(f, c);
         c->model_config.funasr_nano.embedding = f("none.onnx");
       },
       false, "--funasr-nano-embedding: '$DIR/none.onnx' does not exist"},
      {"qwen3-asr needs tokenizer_config.json", Qwen3Asr, false,
       "'$DIR/tokenizer_config.json' does not exist. Please check --qwen3-asr-tokenizer"},
      {"qwen3-asr new tokens",
       [](F f, C c) {
         Qwen3Asr(f, c);
         // Writing the file here also keeps it for every later case, so the case that expects it
         // missing has to come first.
         testing::WriteTextFile(f("tokenizer_config.json"), "{}");
         c->model_config.qwen3_asr.max_new_tokens = 0;
       },
       false, "--qwen3-asr-max-new-tokens should be > 0. Given: 0"},
      {"qwen3-asr",
       [](F f, C c) {
         Qwen3Asr(f, c);
         testing::WriteTextFile(f("tokenizer_config.json"), "{}");
       },
       true, ""},
      {"qwen3-asr temperature",
       [](F f, C c) {
         Qwen3Asr(f, c);
         testing::WriteTextFile(f("tokenizer_config.json"), "{}");
         // A negative temperature fails the >= 0 bound, while NaN gets the finite-number message
         // instead.
         c->model_config.qwen3_asr.temperature = -1;
       },
       false, "--qwen3-asr-temperature should be >= 0.0. Given: -1.000000"},
      {"qwen3-asr NaN temperature",
       [](F f, C c) {
         Qwen3Asr(f, c);
         testing::WriteTextFile(f("tokenizer_config.json"), "{}");
         c->model_config.qwen3_asr.temperature = std::numeric_limits<float>::quiet_NaN();
       },
       false, "--qwen3-asr-temperature should be a finite number. Given: nan"},
  });
}

// A tokenizer folder with vocab.json and merges.txt but no tokenizer.json is refused, and the
// message names the missing file and the option to check.
TEST(OfflineRecognizerConfigTest, FunAsrNanoNeedsTokenizerJson) {
  const ConfigFiles f;
  testing::TempDir tokenizer;
  testing::WriteTextFile(tokenizer.File("vocab.json"), "{}");
  testing::WriteTextFile(tokenizer.File("merges.txt"), "");
  OfflineRecognizerConfig config;
  FunAsrNano(f, &config);
  config.model_config.funasr_nano.tokenizer = tokenizer.path();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(config.Validate());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "'" + tokenizer.path() +
                "/tokenizer.json' does not exist. Please check --funasr-nano-tokenizer"),
            std::string::npos);
}

// Defaults as text: each record prints its fields in a fixed order, with strings quoted and
// booleans as True or False.
TEST(OfflineRecognizerConfigTest, TextFormsAtTheDefaults) {
  const OfflineRecognizerConfig c;
  const OfflineModelConfig &m = c.model_config;
  EXPECT_EQ(c.feat_config.ToString(),
            "FeatureExtractorConfig(sampling_rate=16000, feature_dim=80, low_freq=20, "
            "high_freq=-400, dither=0, normalize_samples=True, snip_edges=False)");
  EXPECT_EQ(c.lm_config.ToString(),
            "OfflineLMConfig(model=\"\", scale=0.5, lodr_scale=0.01, lodr_fst=\"\", "
            "lodr_backoff_id=-1)");
  EXPECT_EQ(c.ctc_fst_decoder_config.ToString(),
            "OfflineCtcFstDecoderConfig(graph=\"\", max_active=3000)");
  EXPECT_EQ(c.hr.ToString(), "HomophoneReplacerConfig(lexicon=\"\", rule_fsts=\"\")");
  EXPECT_EQ(m.transducer.ToString(),
            "OfflineTransducerModelConfig(encoder_filename=\"\", decoder_filename=\"\", "
            "joiner_filename=\"\")");
  EXPECT_EQ(m.paraformer.ToString(), "OfflineParaformerModelConfig(model=\"\")");
  EXPECT_EQ(m.nemo_ctc.ToString(), "OfflineNemoEncDecCtcModelConfig(model=\"\")");
  EXPECT_EQ(m.sense_voice.ToString(),
            "OfflineSenseVoiceModelConfig(model=\"\", language=\"auto\", use_itn=False)");
  EXPECT_EQ(m.tdnn.ToString(), "OfflineTdnnModelConfig(model=\"\")");
  EXPECT_EQ(m.whisper.ToString(),
            "OfflineWhisperModelConfig(encoder=\"\", decoder=\"\", language=\"\", "
            "task=\"transcribe\", tail_paddings=-1, enable_token_timestamps=False, "
            "enable_segment_timestamps=False, )");
  EXPECT_EQ(m.moonshine.ToString(),
            "OfflineMoonshineModelConfig(preprocessor=\"\", encoder=\"\", uncached_decoder=\"\", "
            "cached_decoder=\"\", merged_decoder=\"\", decoder=\"\", )");
  EXPECT_EQ(m.canary.ToString(),
            "OfflineCanaryModelConfig(encoder=\"\", decoder=\"\", src_lang=\"\", tgt_lang=\"\", "
            "use_pnc=True)");
  EXPECT_EQ(m.qwen3_asr.ToString(),
            "OfflineQwen3ASRModelConfig(conv_frontend=\"\", encoder=\"\", decoder=\"\", "
            "tokenizer=\"\", hotwords=\"\", max_total_len=512, max_new_tokens=128, "
            "temperature=1e-06, top_p=0.8, seed=42)");
  EXPECT_EQ(m.funasr_nano.ToString(),
            "OfflineFunASRNanoModelConfig(encoder_adaptor=\"\", llm=\"\", embedding=\"\", "
            "tokenizer=\"\", system_prompt=\"You are a helpful assistant.\", "
            "user_prompt=\"语音转写：\", max_new_tokens=512, temperature=1e-06, top_p=0.8, "
            "seed=42, language=\"\", itn=True, hotwords=\"\")");

  // The full model text is long, so only its start, one inner record and its end are checked.
  // rfind with position 0 is a starts-with test.
  const std::string model = m.ToString();
  EXPECT_EQ(model.rfind("OfflineModelConfig(transducer=OfflineTransducerModelConfig(", 0), 0u);
  EXPECT_NE(model.find(", qwen3_asr=OfflineQwen3ASRModelConfig("), std::string::npos);
  EXPECT_TRUE(
      EndsWith(model,
               "telespeech_ctc=\"\", tokens=\"\", num_threads=2, debug=False, provider=\"cpu\", "
               "model_type=\"\", modeling_unit=\"cjkchar\", bpe_vocab=\"\")"));

  const std::string root = c.ToString();
  EXPECT_EQ(root.rfind("OfflineRecognizerConfig(feat_config=FeatureExtractorConfig(", 0), 0u);
  EXPECT_TRUE(EndsWith(root,
                       "decoding_method=\"greedy_search\", max_active_paths=4, hotwords_file=\"\", "
                       "hotwords_score=1.5, blank_penalty=0, rule_fsts=\"\", rule_fars=\"\", "
                       "hr=HomophoneReplacerConfig(lexicon=\"\", rule_fsts=\"\"))"));
}

// A QnnConfig with a backend library appears in each record's text: before the language fields for
// sense voice, right after the model for paraformer, and near the end elsewhere. The defaults test
// shows no qnn_config at all.
TEST(OfflineRecognizerConfigTest, TextFormsWithQnnAndUnusualValues) {
  QnnConfig qnn;
  qnn.backend_lib = "libQnnHtp.so";
  const std::string q =
      "qnn_config=QnnConfig(backend_lib=\"libQnnHtp.so\", context_binary=\"\", "
      "system_lib=\"\", htp_perf_mode=False)";

  OfflineModelConfig m;
  m.transducer.qnn_config = qnn;
  m.paraformer.qnn_config = qnn;
  m.nemo_ctc.qnn_config = qnn;
  m.brantel_ctc.qnn_config = qnn;
  m.sense_voice.qnn_config = qnn;
  m.whisper.qnn_config = qnn;
  m.moonshine.qnn_config = qnn;
  EXPECT_TRUE(EndsWith(m.transducer.ToString(), "\"\", " + q + ")"));
  EXPECT_EQ(m.paraformer.ToString(), "OfflineParaformerModelConfig(model=\"\", " + q + ")");
  EXPECT_EQ(m.nemo_ctc.ToString(), "OfflineNemoEncDecCtcModelConfig(model=\"\", " + q + ", )");
  EXPECT_EQ(m.brantel_ctc.ToString(), "OfflineBrantelCtcModelConfig(model=\"\", " + q + ", )");
  EXPECT_EQ(m.sense_voice.ToString(), "OfflineSenseVoiceModelConfig(model=\"\", " + q +
                                          ", language=\"auto\", use_itn=False)");
  EXPECT_TRUE(EndsWith(m.whisper.ToString(), "enable_segment_timestamps=False, " + q + ", )"));
  EXPECT_TRUE(EndsWith(m.moonshine.ToString(), "decoder=\"\", " + q + ", )"));

  OfflineRecognizerConfig c;
  // Floats print in short form (3e-05, 1e+06, 0.7), and strings are quoted without escaping their
  // inner quotes.
  c.feat_config.dither = 3e-05f;
  c.blank_penalty = 0.7f;
  c.feat_config.high_freq = 1e6f;
  c.hotwords_file = "a \"b\", c";
  const std::string text = c.ToString();
  EXPECT_NE(text.find("dither=3e-05"), std::string::npos);
  EXPECT_NE(text.find("high_freq=1e+06"), std::string::npos);
  EXPECT_NE(text.find("blank_penalty=0.7"), std::string::npos);
  EXPECT_NE(text.find("hotwords_file=\"a \"b\", c\""), std::string::npos);
}

// Every record registers its options under the names the command line uses.
TEST(OfflineRecognizerConfigTest, OptionNamesReachTheirFields) {
  OfflineRecognizerConfig c;
  ParseOptions po("usage");
  c.Register(&po);
  // --encoder sets the transducer encoder, --lm the language model and --feat-dim feature_dim. A
  // bare flag such as --paraformer.qnn-htp-perf-mode means true, and the trailing a.wav is read as
  // an argument, not an option.
  const std::vector<const char *> args = {"prog",
                                          "--print-args=false",
                                          "--sample-rate=8000",
                                          "--feat-dim=23",
                                          "--dither=0.5",
                                          "--ctc.graph=g.fst",
                                          "--ctc.max-active=7",
                                          "--lm=lm.onnx",
                                          "--lodr-backoff-id=3",
                                          "--hr-rule-fsts=r.fst",
                                          "--decoding-method=modified_beam_search",
                                          "--blank-penalty=1.5",
                                          "--encoder=e.onnx",
                                          "--transducer.qnn-backend-lib=b.so",
                                          "--paraformer.qnn-htp-perf-mode",
                                          "--nemo-ctc.qnn-context-binary=x.bin",
                                          "--brantel-ctc.qnn-system-lib=s.so",
                                          "--sense-voice-use-itn",
                                          "--sense-voice.qnn-backend-lib=sv.so",
                                          "--whisper.qnn-backend-lib=w.so",
                                          "--moonshine.qnn-backend-lib=m.so",
                                          "--whisper-tail-paddings=50",
                                          "--medasr=med.onnx",
                                          "--fire-red-asr-ctc=frc.onnx",
                                          "--omnilingual-asr-model=o.onnx",
                                          "--qwen3-asr-top-p=0.5",
                                          "--funasr-nano-itn=false",
                                          "--cohere-transcribe-use-punct=0",
                                          "--canary-tgt-lang=de",
                                          "--telespeech-ctc=t.onnx",
                                          "--num-threads=4",
                                          "--model-type=tdnn",
                                          "a.wav"};
  po.Read(static_cast<int>(args.size()), args.data());
  const OfflineModelConfig &m = c.model_config;
  EXPECT_EQ(c.feat_config.sampling_rate, 8000);
  EXPECT_EQ(c.feat_config.feature_dim, 23);
  EXPECT_FLOAT_EQ(c.feat_config.dither, 0.5f);
  EXPECT_EQ(c.ctc_fst_decoder_config.graph, "g.fst");
  EXPECT_EQ(c.ctc_fst_decoder_config.max_active, 7);
  EXPECT_EQ(c.lm_config.model, "lm.onnx");
  EXPECT_EQ(c.lm_config.lodr_backoff_id, 3);
  EXPECT_EQ(c.hr.rule_fsts, "r.fst");
  EXPECT_EQ(c.decoding_method, "modified_beam_search");
  EXPECT_FLOAT_EQ(c.blank_penalty, 1.5f);
  EXPECT_EQ(m.transducer.encoder_filename, "e.onnx");
  EXPECT_EQ(m.transducer.qnn_config.backend_lib, "b.so");
  EXPECT_TRUE(m.paraformer.qnn_config.htp_perf_mode);
  EXPECT_EQ(m.nemo_ctc.qnn_config.context_binary, "x.bin");
  EXPECT_EQ(m.brantel_ctc.qnn_config.system_lib, "s.so");
  EXPECT_TRUE(m.sense_voice.use_itn);
  EXPECT_EQ(m.sense_voice.qnn_config.backend_lib, "sv.so");
  EXPECT_EQ(m.whisper.qnn_config.backend_lib, "w.so");
  EXPECT_EQ(m.moonshine.qnn_config.backend_lib, "m.so");
  EXPECT_EQ(m.whisper.tail_paddings, 50);
  EXPECT_EQ(m.medasr.model, "med.onnx");
  EXPECT_EQ(m.fire_red_asr_ctc.model, "frc.onnx");
  EXPECT_EQ(m.omnilingual.model, "o.onnx");
  EXPECT_FLOAT_EQ(m.qwen3_asr.top_p, 0.5f);
  EXPECT_FALSE(m.funasr_nano.itn);
  // The value 0 reads as false for a boolean option.
  EXPECT_FALSE(m.cohere_transcribe.use_punct);
  EXPECT_EQ(m.canary.tgt_lang, "de");
  EXPECT_EQ(m.telespeech_ctc, "t.onnx");
  EXPECT_EQ(m.num_threads, 4);
  EXPECT_EQ(m.model_type, "tdnn");
}

// These fourteen codes are accepted. Matching is case-sensitive with no trimming, and the empty
// code is refused.
TEST(OfflineRecognizerConfigTest, CohereLanguages) {
  for (const char *code :
       {"ar", "de", "el", "en", "es", "fr", "it", "ja", "ko", "nl", "pl", "pt", "vi", "zh"}) {
    EXPECT_TRUE(IsSupportedCohereLanguage(code)) << code;
  }
  for (const char *code : {"", "EN", "yue", "en "}) EXPECT_FALSE(IsSupportedCohereLanguage(code));
}

}  // namespace
}  // namespace trelvo
