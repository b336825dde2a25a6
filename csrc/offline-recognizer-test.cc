/*
 * Tests of the offline recognizer factory, the facade and the shared implementation base, driven
 * by configs built per case rather than by real decoding. ChooseOfflineRecognizer is checked in
 * three tiers: which configured model files win, then the model_type option, then the model_type
 * read from a test model's metadata, with death tests matching the ":Create:<line>" prefix of
 * every fatal message. FakeImpl returns preset texts so the facade's trimming, the base's config
 * copy, its inverse text normalization FST order, the homophone replacer wiring and the fatal
 * errors for unreadable rule files can be checked without a model. Test data come from
 * TRELVO_TEST_MODELS_DIR and from temporary folders.
 */
#include "csrc/offline-recognizer.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "csrc/offline-recognizer-impl.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

using K = OfflineRecognizerKind;

// Files under this folder carry the metadata the factory reads when neither a model file field nor
// model_type decides the route.
std::string Model(const std::string &name) {
  return std::string(TRELVO_TEST_MODELS_DIR) + "/offline-recognizer-test-models/" + name;
}

// configure fills only the model part of a fresh default config; name tags the failure message so
// a wrong route can be traced to its case.
struct RouteCase {
  const char *name;
  std::function<void(OfflineModelConfig *)> configure;
  K expected;
};

class FactoryTest : public ::testing::Test {
 protected:
  // Each case starts from a default config, so fields set by one case never reach the next;
  // EXPECT_EQ rather than ASSERT lets every case run and report.
  static void ExpectRoutes(const std::vector<RouteCase> &cases) {
    for (const auto &c : cases) {
      OfflineRecognizerConfig config;
      c.configure(&config.model_config);
      EXPECT_EQ(ChooseOfflineRecognizer(config), c.expected) << c.name;
    }
  }
};

// Each case sets two model files and expects the first listed to win, so the chain pins the whole
// precedence order; for example sense voice plus paraformer plus funasr-nano gives kSenseVoice.
// Several CTC families share kCtc.
TEST_F(FactoryTest, ConfiguredModelFilesDecideInSelectionOrder) {
  ExpectRoutes({
      {"sense voice beats paraformer",
       [](OfflineModelConfig *m) {
         m->sense_voice.model = "sv.onnx";
         m->paraformer.model = "p.onnx";
         m->funasr_nano.encoder_adaptor = "ea.onnx";
       },
       K::kSenseVoice},
      {"funasr-nano beats qwen3-asr",
       [](OfflineModelConfig *m) {
         m->funasr_nano.encoder_adaptor = "ea.onnx";
         m->qwen3_asr.conv_frontend = "cf.onnx";
       },
       K::kFunASRNano},
      {"qwen3-asr beats paraformer",
       [](OfflineModelConfig *m) {
         m->qwen3_asr.conv_frontend = "cf.onnx";
         m->paraformer.model = "p.onnx";
       },
       K::kQwen3ASR},
      {"paraformer beats nemo ctc",
       [](OfflineModelConfig *m) {
         m->paraformer.model = "p.onnx";
         m->nemo_ctc.model = "n.onnx";
       },
       K::kParaformer},
      {"nemo ctc beats whisper",
       [](OfflineModelConfig *m) {
         m->nemo_ctc.model = "n.onnx";
         m->whisper.encoder = "w.onnx";
       },
       K::kCtc},
      {"brantel ctc", [](OfflineModelConfig *m) { m->brantel_ctc.model = "b.onnx"; }, K::kCtc},
      {"tdnn", [](OfflineModelConfig *m) { m->tdnn.model = "t.onnx"; }, K::kCtc},
      {"wenet", [](OfflineModelConfig *m) { m->wenet_ctc.model = "w.onnx"; }, K::kCtc},
      {"omnilingual", [](OfflineModelConfig *m) { m->omnilingual.model = "o.onnx"; }, K::kCtc},
      {"medasr", [](OfflineModelConfig *m) { m->medasr.model = "m.onnx"; }, K::kCtc},
      {"fire red asr ctc", [](OfflineModelConfig *m) { m->fire_red_asr_ctc.model = "f.onnx"; },
       K::kCtc},
      {"dolphin", [](OfflineModelConfig *m) { m->dolphin.model = "d.onnx"; }, K::kCtc},
      {"whisper beats cohere",
       [](OfflineModelConfig *m) {
         m->whisper.encoder = "w.onnx";
         m->cohere_transcribe.encoder = "c.onnx";
       },
       K::kWhisper},
      {"cohere beats fire red asr",
       [](OfflineModelConfig *m) {
         m->cohere_transcribe.encoder = "c.onnx";
         m->fire_red_asr.encoder = "f.onnx";
       },
       K::kCohereTranscribe},
      {"fire red asr beats moonshine",
       [](OfflineModelConfig *m) {
         m->fire_red_asr.encoder = "f.onnx";
         m->moonshine.preprocessor = "p.onnx";
       },
       K::kFireRedAsr},
      {"moonshine v1 beats v2",
       [](OfflineModelConfig *m) {
         m->moonshine.preprocessor = "p.onnx";
         m->moonshine.merged_decoder = "m.onnx";
       },
       K::kMoonshine},
      {"moonshine v2 beats canary",
       [](OfflineModelConfig *m) {
         m->moonshine.merged_decoder = "m.onnx";
         m->canary.encoder = "c.onnx";
       },
       K::kMoonshineV2},
      {"canary beats model type",
       [](OfflineModelConfig *m) {
         m->canary.encoder = "c.onnx";
         // Setting model_type next to canary shows that any configured model file outranks the
         // model_type option.
         m->model_type = "transducer";
       },
       K::kCanary},
  });
}

// Every case points the encoder at paraformer.onnx, whose metadata routes to kParaformer in the
// next test; getting kTransducer, kWhisper and the rest instead shows the option decided without
// reading the file.
TEST_F(FactoryTest, ModelTypeOptionDecidesBeforeMetadata) {
  auto with_type = [](const char *type) {
    // The const char pointer is captured by value; the literals it points to live for the whole
    // program, so the returned lambda can run after with_type returns.
    return [type](OfflineModelConfig *m) {
      m->model_type = type;
      m->transducer.encoder_filename = Model("paraformer.onnx");  // never probed
    };
  };
  ExpectRoutes({
      {"transducer", with_type("transducer"), K::kTransducer},
      {"nemo_transducer", with_type("nemo_transducer"), K::kTransducerNeMo},
      {"paraformer", with_type("paraformer"), K::kParaformer},
      {"nemo_ctc", with_type("nemo_ctc"), K::kCtc},
      {"tdnn", with_type("tdnn"), K::kCtc},
      {"brantel2_ctc", with_type("brantel2_ctc"), K::kCtc},
      {"wenet_ctc", with_type("wenet_ctc"), K::kCtc},
      {"telespeech_ctc", with_type("telespeech_ctc"), K::kCtc},
      {"whisper", with_type("whisper"), K::kWhisper},
      {"moonshine", with_type("moonshine"), K::kMoonshine},
  });
}

// Only the transducer encoder names a file here, so its model_type metadata decides. A NeMo hybrid
// routes to kTransducerNeMo when decoder and joiner are set and to kCtc when they are not.
TEST_F(FactoryTest, MetadataOfTheModelDecidesLast) {
  auto encoder = [](const char *file) {
    return [file](OfflineModelConfig *m) { m->transducer.encoder_filename = Model(file); };
  };
  auto nemo_transducer = [](const char *file) {
    return [file](OfflineModelConfig *m) {
      m->transducer.encoder_filename = Model(file);
      m->transducer.decoder_filename = "decoder.onnx";
      m->transducer.joiner_filename = "joiner.onnx";
    };
  };
  ExpectRoutes({
      {"brantel2", encoder("brantel2.onnx"), K::kTransducer},
      {"conformer", encoder("conformer.onnx"), K::kTransducer},
      {"paraformer", encoder("paraformer.onnx"), K::kParaformer},
      {"nemo rnnt", nemo_transducer("nemo-rnnt.onnx"), K::kTransducerNeMo},
      {"nemo hybrid as transducer", nemo_transducer("nemo-hybrid.onnx"), K::kTransducerNeMo},
      {"nemo hybrid as ctc", encoder("nemo-hybrid.onnx"), K::kCtc},
      {"nemo ctc", encoder("nemo-ctc.onnx"), K::kCtc},
      {"whisper prefix", encoder("whisper-large.onnx"), K::kWhisper},
      {"telespeech alone",
       [](OfflineModelConfig *m) { m->telespeech_ctc = Model("telespeech.onnx"); }, K::kCtc},
      {"invalid model type falls back to the metadata",
       [](OfflineModelConfig *m) {
         // "whisper-large" is not an accepted option value, so the factory falls back to the
         // encoder's metadata, which gives kWhisper.
         m->model_type = "whisper-large";
         m->transducer.encoder_filename = Model("whisper-large.onnx");
       },
       K::kWhisper},
  });
}

// Matching of model_type is case-sensitive: "Transducer" is logged as invalid, then
// conformer.onnx's metadata still yields kTransducer. Stderr capture must start before the call to
// see the line.
TEST_F(FactoryTest, InvalidModelTypeIsLogged) {
  OfflineRecognizerConfig config;
  config.model_config.model_type = "Transducer";
  config.model_config.transducer.encoder_filename = Model("conformer.onnx");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ChooseOfflineRecognizer(config), K::kTransducer);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::ContainsRegex(":Create:[0-9]+ Invalid model_type: Transducer\\. Trying "
                                       "to load the model to get its type"));
}

// Each lowercase accelerator provider exits with code 255 even though a sense voice model is
// configured, so the provider check comes before model selection.
TEST_F(FactoryTest, RefusesAcceleratorProvidersBeforeLookingAtModels) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"rknn", "-DTRELVO_ENABLE_RKNN=ON if you want to use rknn\\. See also "},
      {"axera", "-DTRELVO_ENABLE_AXERA=ON if you want to use axera\\. See also "},
      {"axcl", "-DTRELVO_ENABLE_AXCL=ON if you want to use axcl\\. See also "},
      {"ascend", "-DTRELVO_ENABLE_ASCEND_NPU=ON if you want to use Ascend NPU\\. See also "},
      {"qnn", "-DTRELVO_ENABLE_QNN=ON if you want to use qnn\\. See also "},
  };
  for (const auto &[provider, message] : cases) {
    OfflineRecognizerConfig config;
    config.model_config.provider = provider;
    config.model_config.sense_voice.model = "sv.onnx";
    EXPECT_EXIT(ChooseOfflineRecognizer(config), ::testing::ExitedWithCode(255),
                ":Create:[0-9]+ Please rebuild trelvo with " + message)
        << provider;
  }
  // "QNN" in upper case is not matched, showing the provider comparison is case-sensitive, and
  // routing proceeds to kSenseVoice.
  OfflineRecognizerConfig upper_case;
  upper_case.model_config.provider = "QNN";
  upper_case.model_config.sense_voice.model = "sv.onnx";
  EXPECT_EQ(ChooseOfflineRecognizer(upper_case), K::kSenseVoice);
}

// An empty file name yields "Please provide a model"; the others are metadata with no model_type
// or an unsupported one. nemo-rnnt.onnx without decoder and joiner is refused here, while with
// them it routes to kTransducerNeMo.
TEST_F(FactoryTest, FatalWhenTheModelTypeCannotBeFound) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Please provide a model"},
      {"no-type.onnx", "No model_type in the metadata!"},
      {"unknown.onnx", "\nUnsupported model_type: something_else"},
      {"whisp.onnx", "\nUnsupported model_type: whisp\n"},
      {"nemo-rnnt.onnx", "\nUnsupported model_type: EncDecRNNTBPEModel"},
  };
  for (const auto &[file, message] : cases) {
    OfflineRecognizerConfig config;
    // The empty case leaves the encoder unset, so no model of any kind is configured.
    if (!file.empty()) config.model_config.transducer.encoder_filename = Model(file);
    // Every fatal line of the factory names the function Create.
    EXPECT_EXIT(ChooseOfflineRecognizer(config), ::testing::ExitedWithCode(255),
                ":Create:[0-9]+ " + message)
        << file;
  }
}

// A model_type value from the file is quoted cut at a few hundred bytes, with the bytes
// that could move the cursor or end the line escaped.
TEST_F(FactoryTest, UnsupportedModelTypeIsQuotedSafely) {
  // Both EXPECT_EXIT calls run the same config, one matching the head of the quoted value and one
  // its tail, where the cut is followed by the byte count (100045) and the next line of the
  // message.
  OfflineRecognizerConfig config;
  config.model_config.transducer.encoder_filename = Model("hostile.onnx");
  EXPECT_EXIT(ChooseOfflineRecognizer(config), ::testing::ExitedWithCode(255),
              ::testing::HasSubstr(
                  "\nUnsupported model_type: \\x1b[2J\\x0dprograms/trelvo-offline.cc:main:1 "
                  "Done!\\x0axxxxxxxxxx"));
  EXPECT_EXIT(ChooseOfflineRecognizer(config), ::testing::ExitedWithCode(255),
              ::testing::HasSubstr("xxxx... (100045 bytes)\nWe support only"));
}

// The file exists but is not a model; the factory throws instead of exiting, and EXPECT_ANY_THROW
// leaves the exception type open.
TEST_F(FactoryTest, ModelThatCannotBeLoadedRaises) {
  testing::TempDir dir;
  testing::WriteTextFile(dir.File("bad.onnx"), "not a model");
  OfflineRecognizerConfig config;
  config.model_config.transducer.encoder_filename = dir.File("bad.onnx");
  EXPECT_ANY_THROW(ChooseOfflineRecognizer(config));
}

// An implementation that stores given texts, to test what the base and facade add.
class FakeImpl : public OfflineRecognizerImpl {
 public:
  // Holds its own config copy beside the base's; texts are indexed by stream position, so
  // DecodeStreams needs n no larger than texts.size(), and tests that never decode pass {}.
  FakeImpl(const OfflineRecognizerConfig &config, std::vector<std::string> texts)
      : OfflineRecognizerImpl(config), config_(config), texts_(std::move(texts)) {}

  using OfflineRecognizerImpl::CreateStream;

  std::unique_ptr<OfflineStream> CreateStream() const override {
    return CreateStreamDefault(config_);
  }
  // Sets only the text, skipping the normalization stages, so whatever else reaches the stream's
  // result comes from the facade.
  void DecodeStreams(OfflineStream **ss, int32_t n) const override {
    for (int32_t i = 0; i < n; ++i) {
      OfflineRecognitionResult r;
      r.text = texts_[i];
      ss[i]->SetResult(r);
    }
  }
  // Reads config_, not the base's copy, which the SetConfig test relies on.
  OfflineRecognizerConfig GetConfig() const override { return GetConfigDefault(config_); }

 private:
  OfflineRecognizerConfig config_;
  std::vector<std::string> texts_;
};

// Expected: leading spaces are removed and "   " becomes empty, while a leading tab and trailing
// spaces stay.
TEST(OfflineRecognizerTest, DecodeStreamsRemovesLeadingBlanksOnly) {
  const std::vector<std::string> texts = {" hello", "   ", "\thello", "a b ", ""};
  // Five streams from a default config; stream i receives texts[i].
  OfflineRecognizer recognizer(std::make_unique<FakeImpl>(OfflineRecognizerConfig{}, texts));
  std::vector<std::unique_ptr<OfflineStream>> streams;
  std::vector<OfflineStream *> ptrs;
  for (size_t i = 0; i < texts.size(); ++i) {
    streams.push_back(recognizer.CreateStream());
    ptrs.push_back(streams.back().get());
  }
  recognizer.DecodeStreams(ptrs.data(), static_cast<int32_t>(ptrs.size()));
  const std::vector<std::string> expected = {"hello", "", "\thello", "a b ", ""};
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(streams[i]->GetResult().text, expected[i]);
}

// CreateStream and GetConfig both read FakeImpl's config_, so the feature dimension 40 survives
// SetConfig(23), which changes only the base's copy.
TEST(OfflineRecognizerImplTest, SharedBodiesUseTheImplementationsOwnConfig) {
  OfflineRecognizerConfig config;
  config.feat_config.feature_dim = 40;
  FakeImpl impl(config, {});
  EXPECT_EQ(impl.CreateStream()->FeatureDim(), 40);
  EXPECT_EQ(impl.GetConfig().feat_config.feature_dim, 40);

  OfflineRecognizerConfig other;
  other.feat_config.feature_dim = 23;
  impl.SetConfig(other);  // replaces the base's copy only
  EXPECT_EQ(impl.GetConfig().feat_config.feature_dim, 40);
}

// With no rule FSTs the normalization stage still drops bytes that do not form valid UTF-8, while
// the homophone replacer, not built, returns its input byte for byte.
TEST(OfflineRecognizerImplTest, TextStagesWithoutNormalizersOnlyCleanUtf8) {
  FakeImpl impl(OfflineRecognizerConfig{}, {});
  // The literal is split so that "b" is not read as part of the \xff hex escape; 0xff is never
  // valid UTF-8 and a lone 0xc3 lacks its continuation byte, so "ab" remains.
  EXPECT_EQ(impl.ApplyInverseTextNormalization("a\xff"
                                               "b\xc3"),
            "ab");
  EXPECT_EQ(impl.ApplyHomophoneReplacer("a\xff"), "a\xff");
}

std::string Fst(const std::string &name) {
  return std::string(TRELVO_TEST_MODELS_DIR) + "/itn-test-fsts/" + name;
}

// a-numbers.fst: "one hundred" -> "100"; b-units.fst: "kilograms" -> "kg"; both pass
// other bytes through. digits-only.fst accepts digits only. rules.far holds a-numbers
// and b-units, in that order.
TEST(OfflineRecognizerImplTest, InverseTextNormalizationRunsRuleFstsThenArchivesInOrder) {
  // rule_fsts and rule_fars are comma-separated lists; each case runs both lists through one
  // implementation.
  const struct {
    std::string rule_fsts;
    std::string rule_fars;
    std::string text;
    std::string expected;
  } cases[] = {
      {Fst("a-numbers.fst"), "", "one hundred kilograms", "100 kilograms"},
      {Fst("a-numbers.fst") + "," + Fst("b-units.fst"), "", "one hundred kilograms", "100 kg"},
      {"", Fst("rules.far"), "one hundred kilograms", "100 kg"},
      {Fst("a-numbers.fst") + "," + Fst("digits-only.fst"), "", "one hundred", "100"},
      // a rule that does not accept the text empties it, and later stages see ""
      {Fst("digits-only.fst") + "," + Fst("a-numbers.fst"), "", "one hundred", ""},
      // rule FSTs come before the archives' FSTs
      {Fst("digits-only.fst"), Fst("rules.far"), "one hundred", ""},
      {Fst("copy-all.fst"), Fst("rules.far") + "," + Fst("rules.far"), "one hundred\xff kilograms",
       "100 kg"},
  };
  // A fresh implementation per case, since the rule files are read in the constructor.
  for (const auto &c : cases) {
    OfflineRecognizerConfig config;
    config.rule_fsts = c.rule_fsts;
    config.rule_fars = c.rule_fars;
    const FakeImpl impl(config, {});
    EXPECT_EQ(impl.ApplyInverseTextNormalization(c.text), c.expected)
        << c.rule_fsts << " | " << c.rule_fars;
  }
}

// MatchesRegex must match the whole capture, so the four debug lines must come in this order: the
// rule FST, the archive loading start, each archive, then the loaded line.
TEST(OfflineRecognizerImplTest, DebugLogsEachRuleFileFromTheConstructor) {
  OfflineRecognizerConfig config;
  config.rule_fsts = Fst("a-numbers.fst");
  config.rule_fars = Fst("rules.far");
  config.model_config.debug = true;
  ::testing::internal::CaptureStderr();
  const FakeImpl impl(config, {});
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::MatchesRegex(
                  ".*:OfflineRecognizerImpl:[0-9]+ rule fst: " + Fst("a-numbers.fst") +
                  "\n.*:OfflineRecognizerImpl:[0-9]+ Loading FST archives\n"
                  ".*:OfflineRecognizerImpl:[0-9]+ rule far: " +
                  Fst("rules.far") + "\n.*:OfflineRecognizerImpl:[0-9]+ FST archives loaded!\n"));

  // The same rule files with debug off must write nothing at all to stderr.
  config.model_config.debug = false;
  ::testing::internal::CaptureStderr();
  const FakeImpl quiet(config, {});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The lexicon gives both words the same pronunciation, which lets the rule FST turn one into the
// other.
class HomophoneReplacerWiringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteTextFile(lexicon_, kHunan + " hu2 nan2\n" + kHuNan + " hu2 nan2\n");
  }

  const std::string kHunan = "\xe6\xb9\x96\xe5\x8d\x97";  // the right word
  const std::string kHuNan = "\xe8\x83\xa1\xe5\x8d\x97";  // sounds the same
  testing::TempDir dir_;
  // dir_ is declared before lexicon_, so the folder exists before its path is taken; reordering
  // these members would read an unconstructed dir_.
  const std::string lexicon_ = dir_.File("lexicon.txt");
};

// Either the lexicon or the rule FST alone leaves the text unchanged; only both together build the
// replacer, which then rewrites the word and keeps the "hello " before it.
TEST_F(HomophoneReplacerWiringTest, BuiltOnlyWithBothLexiconAndRule) {
  OfflineRecognizerConfig config;
  config.hr.lexicon = lexicon_;
  EXPECT_EQ(FakeImpl(config, {}).ApplyHomophoneReplacer(kHuNan), kHuNan);
  config.hr.lexicon.clear();
  config.hr.rule_fsts = Fst("hr-rule.fst");
  EXPECT_EQ(FakeImpl(config, {}).ApplyHomophoneReplacer(kHuNan), kHuNan);
  config.hr.lexicon = lexicon_;
  EXPECT_EQ(FakeImpl(config, {}).ApplyHomophoneReplacer("hello " + kHuNan), "hello " + kHunan);
}

// The replacer logs its rule file and each input text when the model record's debug flag is set;
// hr has no debug setting of its own here.
TEST_F(HomophoneReplacerWiringTest, TakesItsDebugFlagFromTheModelRecord) {
  OfflineRecognizerConfig config;
  config.hr.lexicon = lexicon_;
  config.hr.rule_fsts = Fst("hr-rule.fst");
  config.model_config.debug = true;
  ::testing::internal::CaptureStderr();
  const FakeImpl impl(config, {});
  EXPECT_EQ(impl.ApplyHomophoneReplacer(kHuNan), kHunan);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::HasSubstr("hr rule fst: " + Fst("hr-rule.fst") + "\n"));
  EXPECT_THAT(err, ::testing::HasSubstr("Input text: '" + kHuNan + "'"));
}

// The death tests run in a child process with a temporary folder of its own, so the
// messages are matched by file name.
TEST(OfflineRecognizerImplTest, UnreadableRuleFilesEndWithOneFatalLine) {
  // Each case must end the process with exactly one fatal line, which the trailing "\n$" in every
  // pattern enforces.
  testing::TempDir dir;
  const std::string garbage = dir.File("garbage.fst");
  testing::WriteTextFile(garbage, "not an fst");
  const std::string log_arcs =
      std::string(TRELVO_TEST_MODELS_DIR) + "/zizizud-test-fsts/copy-ab-log.fst";
  // Matches any path free of quotes and spaces ending in /garbage.fst, because the child's
  // temporary folder is not known in advance.
  const std::string kGarbage = "[^' ]*/garbage\\.fst";
  const struct {
    std::function<void(OfflineRecognizerConfig *)> configure;
    std::string message;
  } cases[] = {
      {[&](OfflineRecognizerConfig *c) { c->rule_fsts = garbage; },
       "Could not read rule fst '" + kGarbage + "': Reading FST: error reading FST header from " +
           kGarbage + "\n$"},
      {[&](OfflineRecognizerConfig *c) { c->rule_fsts = Fst("a-numbers.fst") + "," + log_arcs; },
       "Could not read rule fst '[^']*copy-ab-log\\.fst': FST with arc type log is not "
       "supported\\.\n$"},
      {[&](OfflineRecognizerConfig *c) { c->rule_fars = garbage; },
       "Rule far '" + kGarbage + "' is not an FST archive\n$"},
      {[&](OfflineRecognizerConfig *c) {
         // Both homophone replacer paths point at the garbage file, and the failure reported is
         // the rule FST's.
         c->hr.lexicon = garbage;
         c->hr.rule_fsts = garbage;
       },
       "Could not read the homophone replacer's rule fst '" + kGarbage +
           "': Reading FST: error reading FST header from " + kGarbage + "\n$"},
  };
  for (const auto &c : cases) {
    OfflineRecognizerConfig config;
    c.configure(&config);
    EXPECT_EXIT(FakeImpl(config, {}), ::testing::ExitedWithCode(255), c.message);
  }
}

// The base's CreateStream taking hotwords exits for any implementation that is not a transducer,
// FakeImpl included.
TEST(OfflineRecognizerImplTest, HotwordStreamsNeedATransducer) {
  FakeImpl impl(OfflineRecognizerConfig{}, {});
  EXPECT_EXIT(impl.CreateStream("HELLO"), ::testing::ExitedWithCode(255),
              "Only transducer models support contextual biasing\\.");
}

}  // namespace
}  // namespace trelvo
