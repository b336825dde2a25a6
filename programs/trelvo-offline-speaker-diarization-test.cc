// Runs trelvo-offline-speaker-diarization as a user would, on generated models and audio.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/test-utils.h"

namespace trelvo {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProgramResult;
using testing::RunProgram;
using ::testing::StartsWith;
using testing::TempDir;

// Model and Audio only join a name to the build-time TRELVO_TEST_MODELS_DIR; neither checks that
// the file exists.
std::string Model(const std::string &name) {
  return std::string(TRELVO_TEST_MODELS_DIR) + "/diarization-test-models/" + name;
}

std::string Audio(const std::string &name) {
  return std::string(TRELVO_TEST_MODELS_DIR) + "/diarization-test-audio/" + name;
}

// Runs the program binary with these arguments; tests check the exit status, standard output and
// standard error held in the result.
ProgramResult Diarize(const std::vector<std::string> &args) {
  return RunProgram(TRELVO_DIARIZATION_BIN, args);
}

// Returns the segmentation option first, then the embedding option; tests take Models()[0] or
// Models()[1] by index to keep one valid model while replacing the other.
std::vector<std::string> Models(const std::string &segmentation = "segmentation.onnx",
                                const std::string &embedding = "embedding-wespeaker.onnx") {
  return {"--segmentation.pyannote-model=" + Model(segmentation),
          "--embedding.model=" + Model(embedding)};
}

// args is taken by value, so the caller's vector is unchanged; wave files and extra options are
// appended after the model options.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string> &more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// One parsed segment line: "0.500 -- 3.500 speaker_01 confidence=0.97" gives start 0.5, end 3.5,
// speaker 1 and rest " confidence=0.97".
struct Segment {
  float start;
  float end;
  int speaker;
  std::string rest;  // what follows the speaker
};

// The segment lines of standard output (those after "Started").
std::vector<Segment> Segments(const std::string &out) {
  std::vector<Segment> segments;
  // The 8 skipped characters are "Started\n" itself, so reading begins at the first segment line.
  std::istringstream is(out.substr(out.find("Started\n") + 8));
  std::string line;
  while (std::getline(is, line)) {
    Segment s;
    // %n stores how many characters the three fields used; it is not counted in sscanf's return of
    // 3, so rest is cut right after the speaker number.
    int consumed = 0;
    // EXPECT_EQ rather than ASSERT_EQ, since gtest's ASSERT macros only work in functions
    // returning void; a line that does not match fails the test but is still added.
    EXPECT_EQ(
        std::sscanf(line.c_str(), "%f -- %f speaker_%d%n", &s.start, &s.end, &s.speaker, &consumed),
        3)
        << line;
    s.rest = line.substr(consumed);
    segments.push_back(s);
  }
  return segments;
}

struct Turn {
  float start;
  float end;
  int voice;
};

// Reads whitespace-separated triples of start, end and voice from voices.turns; reading stops at
// the first value that does not parse.
std::vector<Turn> Turns() {
  std::vector<Turn> turns;
  std::ifstream is(Audio("voices.turns"));
  Turn t;
  while (is >> t.start >> t.end >> t.voice) turns.push_back(t);
  return turns;
}

// One segment per turn, within `tolerance` seconds at both ends; voices are numbered in
// the order they first speak, as the clusters are.
void ExpectTurns(const std::vector<Segment> &segments, float tolerance = 0.15f) {
  const std::vector<Turn> turns = Turns();
  // The reference must hold exactly six turns, and the program must print one segment per turn, in
  // the same order.
  ASSERT_EQ(turns.size(), 6u);
  ASSERT_EQ(segments.size(), turns.size());
  for (size_t i = 0; i < turns.size(); ++i) {
    EXPECT_NEAR(segments[i].start, turns[i].start, tolerance) << "turn " << i;
    EXPECT_NEAR(segments[i].end, turns[i].end, tolerance) << "turn " << i;
    // Speaker and voice numbers are compared directly, so this check depends on clusters being
    // numbered by first appearance, the same way the turns file numbers voices.
    EXPECT_EQ(segments[i].speaker, turns[i].voice) << "turn " << i;
  }
}

// num-clusters=3 gives the clustering the speaker count; without confidences, each segment line
// ends at the speaker number, so rest must be empty.
TEST(DiarizationProgramTest, ThreeVoicesWithAGivenNumberOfSpeakers) {
  const ProgramResult r =
      Diarize(With(Models(), {"--clustering.num-clusters=3", Audio("voices-16k.wav")}));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // Standard output starts with the printed configuration, then "Started" on its own line, then
  // the segment lines that Segments parses.
  EXPECT_THAT(r.out, StartsWith("OfflineSpeakerDiarizationConfig(segmentation="));
  EXPECT_THAT(r.out, HasSubstr(")\nStarted\n"));
  const std::vector<Segment> segments = Segments(r.out);
  ExpectTurns(segments);
  for (const Segment &s : segments) EXPECT_EQ(s.rest, "");
  // Progress over regions, then the timing lines.
  EXPECT_THAT(r.err, ::testing::ContainsRegex("\nprogress [0-9]+\\.[0-9]{2}%\n"));
  EXPECT_THAT(r.err, HasSubstr("progress 100.00%\nDuration : 21.548 s\nElapsed seconds: "));
  // 21.548 s is the length of voices-16k.wav; the closing $ requires the real time factor line to
  // be the last line of standard error.
  EXPECT_THAT(r.err, ::testing::ContainsRegex(
                         "Real time factor \\(RTF\\): [0-9]+\\.[0-9]{3} / 21.548 = [0-9.]+\n$"));
}

// With a threshold of 0.5 and no cluster count, all three voices must still be recovered by each
// of the three embedding model families.
TEST(DiarizationProgramTest, ThreeVoicesWithAThresholdAndEachEmbeddingFamily) {
  for (const char *embedding :
       {"embedding-wespeaker.onnx", "embedding-3dspeaker.onnx", "embedding-nemo.onnx"}) {
    const ProgramResult r =
        Diarize(With(Models("segmentation.onnx", embedding),
                     {"--clustering.cluster-threshold=0.5", Audio("voices-16k.wav")}));
    ASSERT_EQ(r.exit_status, 0) << embedding << r.err;
    ExpectTurns(Segments(r.out));
  }
}

TEST(DiarizationProgramTest, AnotherSampleRateWithItsOwnSegmentationModel) {
  // The embedding model runs at 16 kHz: each region is resampled on its way in.
  const ProgramResult r = Diarize(With(Models("segmentation-8k.onnx"),
                                       {"--clustering.num-clusters=3", Audio("voices-8k.wav")}));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // The resampler announcement shows the 8000 Hz regions being converted for the embedding model,
  // yet the segment times must match the same reference turns.
  EXPECT_THAT(r.err, HasSubstr("Creating a resampler:\n   in_sample_rate: 8000\n"));
  ExpectTurns(Segments(r.out));
}

TEST(DiarizationProgramTest, ConfidencesOnEverySegmentLine) {
  const ProgramResult r =
      Diarize(With(Models(), {"--clustering.num-clusters=3", "--clustering.compute-confidence=true",
                              Audio("voices-16k.wav")}));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::vector<Segment> segments = Segments(r.out);
  ExpectTurns(segments);
  for (const Segment &s : segments) {
    float confidence = 0;
    // The leading space in the format skips the blank that rest keeps after the speaker number.
    ASSERT_EQ(std::sscanf(s.rest.c_str(), " confidence=%f", &confidence), 1) << s.rest;
    EXPECT_GT(confidence, 0.9f) << "well separated voices";
  }
}

// Seven seconds at 16 kHz: a 400 Hz tone from 0.5 to 3.5 s and a 1400 Hz tone from 3.0 to 6.5 s,
// overlapping for 0.5 s. At 0.3 each, their sum stays within [-0.6, 0.6] before conversion to 16
// bits.
TEST(DiarizationProgramTest, TonesOverlappingAndAlone) {
  TempDir dir;
  std::vector<float> x(7 * 16000);
  for (size_t i = 0; i < x.size(); ++i) {
    const float t = static_cast<float>(i) / 16000;
    if (t >= 0.5f && t < 3.5f) x[i] += 0.3f * std::sin(2 * M_PI * 400 * t);
    if (t >= 3.0f && t < 6.5f) x[i] += 0.3f * std::sin(2 * M_PI * 1400 * t);
  }
  testing::WriteWave16(dir.File("tones.wav"), 16000, testing::ToInt16(x));
  const ProgramResult r =
      Diarize(With(Models(), {"--clustering.num-clusters=2", dir.File("tones.wav")}));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::vector<Segment> segments = Segments(r.out);
  // Each tone must come out as a single segment spanning its whole interval, including the shared
  // half second, and the two segments must have different speakers.
  ASSERT_EQ(segments.size(), 2u) << r.out;
  EXPECT_NEAR(segments[0].start, 0.5f, 0.05f);
  EXPECT_NEAR(segments[0].end, 3.5f, 0.05f) << "both speakers active in the overlap";
  EXPECT_NEAR(segments[1].start, 3.0f, 0.05f);
  EXPECT_NEAR(segments[1].end, 6.5f, 0.05f);
  EXPECT_NE(segments[0].speaker, segments[1].speaker);
}

// A one-second tone, shorter than one segmentation window; no cluster option is given, so the
// default threshold of 0.5 shown in ConfigurationLineAtDefaults applies.
TEST(DiarizationProgramTest, ShorterThanOneWindow) {
  TempDir dir;
  testing::WriteWave16(dir.File("short.wav"), 16000,
                       testing::ToInt16(testing::Sine(16000, 1400, 1.0f, 0.3f)));
  const ProgramResult r = Diarize(With(Models(), {dir.File("short.wav")}));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // The window's own speaker numbers: the tone is in the second band.
  // The window is zero-padded; the first silent frame starts after the tone, at 1.008 s,
  // and stands for 1.024 s.
  EXPECT_THAT(r.out, EndsWith("Started\n0.016 -- 1.024 speaker_01\n"));
  EXPECT_THAT(r.err, HasSubstr("\n\nprogress 100.00%\nDuration : 1.000 s\n"));
}

// A wave file with no samples: the program still exits 0 and prints no segment line, only a report
// of the zero sample count.
TEST(DiarizationProgramTest, EmptyWaveFile) {
  TempDir dir;
  testing::WriteWave16(dir.File("empty.wav"), 16000, {});
  const ProgramResult r = Diarize(With(Models(), {dir.File("empty.wav")}));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.out, EndsWith("Started\n"));
  EXPECT_THAT(r.err, HasSubstr("number of audio samples is 0 (<= 0). Please provide a positive "
                               "number\nDuration : 0.000 s\n"));
  // With a duration of 0.000 s as the divisor, the real time factor printed on the last line is
  // nan or inf.
  EXPECT_THAT(r.err, ::testing::ContainsRegex("= (-?nan|inf)\n$"));
}

// Only the two models are given: the full configuration line, with every other option at its
// default, still goes to standard output before the missing wave file ends the run with status
// 255.
TEST(DiarizationProgramTest, ConfigurationLineAtDefaults) {
  const ProgramResult r = Diarize(Models());
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_EQ(r.out,
            "OfflineSpeakerDiarizationConfig(segmentation=OfflineSpeakerSegmentationModelConfig("
            "pyannote=OfflineSpeakerSegmentationPyannoteModelConfig(model=\"" +
                Model("segmentation.onnx") +
                "\", window_shift_ratio=0.1), num_threads=1, debug=False, provider=\"cpu\"), "
                "embedding=SpeakerEmbeddingExtractorConfig(model=\"" +
                Model("embedding-wespeaker.onnx") +
                "\", num_threads=1, debug=False, provider=\"cpu\"), "
                "clustering=FastClusteringConfig(num_clusters=-1, threshold=0.5, "
                "compute_confidence=False), min_duration_on=0.3, min_duration_off=0.5)\n");
  EXPECT_THAT(r.err, HasSubstr("Error: Please provide exactly 1 wave file.\n\n"));
}

TEST(DiarizationProgramTest, ConfigurationErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string missing = "/nonexistent/model.onnx";
  // Each case breaks one validation rule; the same valid wave file is appended to every case, so
  // the configuration is the only problem.
  const std::vector<Case> cases = {
      {{}, "You have to provide at least one speaker segmentation model"},
      {With(Models(), {"--segmentation.num-threads=0"}), "num_threads should be > 0. Given 0"},
      {With(Models(), {"--segmentation.num-threads=20000"}),
       "num_threads should be at most 1024. Given 20000"},
      {With(Models(), {"--embedding.num-threads=1025"}),
       "num_threads should be at most 1024. Given 1025"},
      {With(Models(), {"--segmentation.pyannote-window-shift-ratio=0"}),
       "--pyannote-window-shift-ratio must be in (0, 1]. Given: 0.000000"},
      {With(Models(), {"--segmentation.pyannote-window-shift-ratio=1.5"}),
       "--pyannote-window-shift-ratio must be in (0, 1]. Given: 1.500000"},
      {{"--segmentation.pyannote-model=" + missing},
       "Pyannote segmentation model: '" + missing + "' does not exist"},
      {{"--segmentation.pyannote-model=" + Model("segmentation.onnx")},
       "Please provide a speaker embedding extractor model"},
      {{"--segmentation.pyannote-model=" + Model("segmentation.onnx"),
        "--embedding.model=" + missing},
       "speaker embedding extractor model: '" + missing + "' does not exist"},
      {With(Models(), {"--clustering.num-clusters=-1", "--clustering.cluster-threshold=-0.1"}),
       "Please provide either num_clusters or threshold"},
      {With(Models(), {"--min-duration-on=-1"}), "min_duration_on -1.000 is negative"},
      {With(Models(), {"--min-duration-off=-0.5"}), "min_duration_off -0.500 is negative"},
  };
  // Validation runs after the configuration is printed and before "Started"; each failure is
  // logged from a Validate function with its own message, and standard error ends with "Errors in
  // config!".
  for (const Case &c : cases) {
    const ProgramResult r = Diarize(With(c.args, {Audio("voices-16k.wav")}));
    EXPECT_EQ(r.exit_status, 255) << c.message;
    EXPECT_THAT(r.out, StartsWith("OfflineSpeakerDiarizationConfig(")) << c.message;
    EXPECT_THAT(r.out, Not(HasSubstr("Started")));
    EXPECT_THAT(r.err, HasSubstr(":Validate:")) << c.message;
    EXPECT_THAT(r.err, HasSubstr(" " + c.message + "\n")) << r.err;
    EXPECT_THAT(r.err, EndsWith("Errors in config!\n")) << c.message;
  }
}

TEST(DiarizationProgramTest, AcceptedBoundaryValues) {
  // A ratio of exactly 1 and zero clusters with the default threshold are valid.
  for (const char *option :
       {"--segmentation.pyannote-window-shift-ratio=1", "--clustering.num-clusters=0"}) {
    // Both boundary values must still give the six segments of the reference audio.
    const ProgramResult r = Diarize(With(Models(), {option, Audio("voices-16k.wav")}));
    EXPECT_EQ(r.exit_status, 0) << option << r.err;
    EXPECT_EQ(Segments(r.out).size(), 6u) << option;
  }
}

// 8k.wav holds one second of silence at 8000 Hz; bad.wav begins with the RIFF and WAVE markers but
// is only 16 bytes long.
TEST(DiarizationProgramTest, WaveFileProblems) {
  TempDir dir;
  testing::WriteWave16(dir.File("8k.wav"), 8000, std::vector<int16_t>(8000));
  testing::WriteTextFile(dir.File("bad.wav"), "RIFF....WAVEjunk");
  struct Case {
    std::vector<std::string> waves;
    std::string message;
  };
  // No file and two files give the same message. The 8000 Hz file is refused here with
  // segmentation.onnx, while AnotherSampleRateWithItsOwnSegmentationModel runs at 8 kHz with
  // segmentation-8k.onnx. An unreadable file and a missing one share the "Failed to read" line.
  for (const Case &c : std::vector<Case>{
           {{}, "Error: Please provide exactly 1 wave file.\n\n"},
           {{dir.File("8k.wav"), dir.File("8k.wav")},
            "Error: Please provide exactly 1 wave file.\n\n"},
           {{dir.File("8k.wav")}, "Expect sample rate 16000. Given: 8000\n"},
           {{dir.File("bad.wav")}, "Failed to read " + dir.File("bad.wav") + "\n"},
           {{dir.File("missing.wav")}, "Failed to read " + dir.File("missing.wav") + "\n"}}) {
    const ProgramResult r = Diarize(With(Models(), c.waves));
    EXPECT_EQ(r.exit_status, 255) << c.message;
    EXPECT_THAT(r.out, StartsWith("OfflineSpeakerDiarizationConfig(")) << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_THAT(r.out, Not(HasSubstr("speaker_")));
  }
}

TEST(DiarizationProgramTest, BadModelsEndWithAClearMessage) {
  struct Case {
    std::string segmentation;
    std::string embedding;
    std::string message;
  };
  // Each model breaks one expectation checked at load time: a metadata key, the class counts, the
  // embedding framework, the input and output counts, the feature normalization, or the output
  // element type. Every case must end with status 255 and no segment.
  for (const Case &c : std::vector<Case>{
           {"segmentation-no-num-classes.onnx", "embedding-wespeaker.onnx",
            "'num_classes' does not exist in the metadata"},
           {"segmentation-three-per-class.onnx", "embedding-wespeaker.onnx",
            "powerset_max_classes = 3 is currently not supported!"},
           {"segmentation-wide-output.onnx", "embedding-wespeaker.onnx",
            "The segmentation model's output has 7 classes but num_classes is 4"},
           {"segmentation.onnx", "embedding-no-framework.onnx",
            "Unknown model type for speaker embedding extractor!"},
           {"segmentation.onnx", "embedding-nemo-one-output.onnx",
            "A NeMo speaker embedding model needs 2 inputs (features, length) and 2 outputs"},
           {"segmentation.onnx", "embedding-per-feature.onnx",
            "Unsupported feature_normalize_type: per_feature"},
           // Outputs of another element type than the float the program reads.
           {"segmentation-float16.onnx", "embedding-wespeaker.onnx",
            "Output 0 ('y') of '" + Model("segmentation-float16.onnx") +
                "' has element type float16 and 3 dimensions; expected float with at least 3 "
                "dimensions"},
           {"segmentation-double.onnx", "embedding-wespeaker.onnx",
            "segmentation-double.onnx' has element type double and 3 dimensions; expected float"},
           {"segmentation.onnx", "embedding-double.onnx",
            "Output 0 ('embs') of '" + Model("embedding-double.onnx") +
                "' has element type double and 2 dimensions; expected float\n"}}) {
    const ProgramResult r =
        Diarize(With(Models(c.segmentation, c.embedding), {Audio("voices-16k.wav")}));
    EXPECT_EQ(r.exit_status, 255) << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_THAT(r.out, Not(HasSubstr("speaker_")));
  }
}

// Files that are not models, given as either model: ONNX Runtime's reason on one line
// naming the file, and status 255 (no abort). A large file of zeros is refused at once.
TEST(DiarizationProgramTest, FilesThatAreNotModelsEndWithOneLine) {
  TempDir dir;
  testing::WriteTextFile(dir.File("text.onnx"), "not a model\n");
  testing::WriteTextFile(dir.File("empty.onnx"), "");
  const std::string wespeaker = testing::ReadTextFile(Model("embedding-wespeaker.onnx"));
  testing::WriteTextFile(dir.File("cut.onnx"), wespeaker.substr(0, wespeaker.size() / 2));
  std::ofstream(dir.File("zeros.onnx")).close();
  // uint64_t{4} << 30 is 4 GiB; resize_file extends the empty file to that size, and the added
  // bytes read as zeros.
  std::filesystem::resize_file(dir.File("zeros.onnx"), uint64_t{4} << 30);
  for (const char *file : {"text.onnx", "empty.onnx", "cut.onnx", "zeros.onnx"}) {
    const std::string path = dir.File(file);
    // Each bad file is tried in both roles in turn, with the default valid model filling the other
    // role.
    for (const auto &models :
         {std::vector<std::string>{"--segmentation.pyannote-model=" + path, Models()[1]},
          std::vector<std::string>{Models()[0], "--embedding.model=" + path}}) {
      const ProgramResult r = Diarize(With(models, {Audio("voices-16k.wav")}));
      EXPECT_EQ(r.exit_status, 255) << models[0] << " " << models[1] << r.err;
      EXPECT_THAT(r.err, HasSubstr(":main:"));
      // The failure is reported from main as a caught exception, naming the path ONNX Runtime
      // failed to load; no segmentation begins.
      EXPECT_THAT(r.err, HasSubstr(" Caught exception: Load model from " + path + " failed:"));
      EXPECT_THAT(r.out, Not(HasSubstr("Started")));
    }
  }
}

// Embedding models whose outputs are NaN or infinite still let the run end with status 0, but
// without any segment line and with a no-speakers message.
TEST(DiarizationProgramTest, NonFiniteEmbeddingsFindNoSpeakers) {
  for (const char *embedding : {"embedding-nan.onnx", "embedding-inf.onnx"}) {
    const ProgramResult r =
        Diarize(With(Models("segmentation.onnx", embedding), {Audio("voices-16k.wav")}));
    EXPECT_EQ(r.exit_status, 0) << embedding << r.err;
    EXPECT_THAT(r.out, EndsWith("Started\n"));
    EXPECT_THAT(r.err, HasSubstr("No speakers found in the audio samples\nDuration : 21.548 s"));
  }
}

// One debug flag is given as true and the other as 1; both spellings must switch on model
// information and per-stage timings on standard error.
TEST(DiarizationProgramTest, DebugPrintsModelInformationAndStageTimes) {
  const ProgramResult r =
      Diarize(With(Models(), {"--segmentation.debug=true", "--embedding.debug=1",
                              "--clustering.num-clusters=3", Audio("voices-16k.wav")}));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("receptive_field_shift=256\n"));
  EXPECT_THAT(r.err, HasSubstr("Pyannote window shift: 3200 samples\n"));
  EXPECT_THAT(r.err, HasSubstr("framework=wespeaker\n"));
  for (const char *stage : {"segmentation", "embedding", "clustering", "total"}) {
    EXPECT_THAT(r.err, HasSubstr(std::string("OfflineSpeakerDiarization: ") + stage + " "));
  }
}

// The config file mixes a comment line with the same option lines the command line takes, one per
// line, and must give the same six turns.
TEST(DiarizationProgramTest, ConfigFileAndHelp) {
  TempDir dir;
  testing::WriteTextFile(dir.File("sd.conf"), "# models\n" + Models()[0] + "\n" + Models()[1] +
                                                  "\n--clustering.num-clusters=3\n");
  const ProgramResult r = Diarize({"--config=" + dir.File("sd.conf"), Audio("voices-16k.wav")});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  ExpectTurns(Segments(r.out));

  // --help exits with status 0 and writes the usage text and option names, including the prefixed
  // ones, to standard error.
  const ProgramResult help = Diarize({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_THAT(help.err, HasSubstr("Offline/Non-streaming speaker diarization with trelvo"));
  EXPECT_THAT(help.err, HasSubstr("--clustering.cluster-threshold"));
  EXPECT_THAT(help.err, HasSubstr("--segmentation.pyannote-window-shift-ratio"));
}

}  // namespace
}  // namespace trelvo
