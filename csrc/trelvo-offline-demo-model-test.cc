// Regression test on the bundled demo model (examples/demo-en-ctc, a NeMo-style CTC model
// trained on synthetic speech): trelvo-offline, run as a user runs it, must transcribe
// every example wave exactly and keep the word error rate on the held-out set within one
// percentage point of the figure in the model's README. A trained model is what catches
// a slip in the features or the decoding that generated models let through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "csrc/wave-reader.h"
#include "testing/offline-output.h"
#include "testing/test-utils.h"

namespace trelvo {
namespace {

const std::string kModel = std::string(TRELVO_SOURCE_DIR) + "/examples/demo-en-ctc/";

// "utterance-id text" per line.
std::vector<std::pair<std::string, std::string>> ReadReferences(const std::string &path) {
  std::ifstream is(path);
  std::vector<std::pair<std::string, std::string>> refs;
  std::string id, text;
  while (is >> id && std::getline(is, text)) refs.emplace_back(id, text.substr(1));
  return refs;
}

std::vector<std::string> Words(const std::string &text) {
  std::istringstream is(text);
  std::vector<std::string> words;
  for (std::string w; is >> w;) words.push_back(w);
  return words;
}

// Substitutions, insertions and deletions that turn `ref` into `hyp`.
int32_t EditDistance(const std::vector<std::string> &ref, const std::vector<std::string> &hyp) {
  std::vector<int32_t> row(hyp.size() + 1);
  for (size_t j = 0; j <= hyp.size(); ++j) row[j] = static_cast<int32_t>(j);
  for (size_t i = 1; i <= ref.size(); ++i) {
    int32_t diagonal = row[0];
    row[0] = static_cast<int32_t>(i);
    for (size_t j = 1; j <= hyp.size(); ++j) {
      const int32_t substitution = diagonal + (ref[i - 1] == hyp[j - 1] ? 0 : 1);
      diagonal = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, substitution});
    }
  }
  return row[hyp.size()];
}

// The texts trelvo-offline gives for the waves `dir`/<id>.wav, in one run.
std::vector<std::string> Transcribe(const std::string &dir,
                                    const std::vector<std::pair<std::string, std::string>> &refs) {
  std::vector<std::string> args = {"--tokens=" + kModel + "tokens.txt",
                                   "--nemo-ctc-model=" + kModel + "model.onnx", "--num-threads=2",
                                   "--decoding-method=greedy_search"};
  for (const auto &[id, text] : refs) args.push_back(dir + id + ".wav");
  const testing::ProgramResult r = testing::RunProgram(TRELVO_OFFLINE_BIN, args);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> texts;
  std::istringstream is(r.out);
  for (std::string line; std::getline(is, line);) {
    texts.push_back(nlohmann::json::parse(line)["text"].get<std::string>());
  }
  EXPECT_EQ(texts.size(), refs.size());
  texts.resize(refs.size());
  return texts;
}

// The held-out WER in percent that the model's README reports ("WER 5.28 %").
double ReadmeWer() {
  std::ifstream is(kModel + "README.md");
  const std::string readme((std::istreambuf_iterator<char>(is)), std::istreambuf_iterator<char>());
  const size_t at = readme.find("WER ");
  if (at == std::string::npos) {
    ADD_FAILURE() << "no WER figure in the model's README";
    return 0;
  }
  return std::stod(readme.substr(at + 4));
}

TEST(DemoModelTest, ExampleWavesGiveTheirReferenceTexts) {
  const auto refs = ReadReferences(kModel + "examples/ref.txt");
  ASSERT_EQ(refs.size(), 6U);
  const std::vector<std::string> texts = Transcribe(kModel + "examples/", refs);
  for (size_t i = 0; i < refs.size(); ++i) EXPECT_EQ(texts[i], refs[i].second) << refs[i].first;
}

TEST(DemoModelTest, HeldOutWordErrorRateStaysWithinOnePointOfTheReadme) {
  const auto refs = ReadReferences(kModel + "test/ref.txt");
  ASSERT_EQ(refs.size(), 60U);
  const std::vector<std::string> texts = Transcribe(kModel + "test/", refs);
  int32_t errors = 0, words = 0, exact = 0;
  for (size_t i = 0; i < refs.size(); ++i) {
    const std::vector<std::string> ref = Words(refs[i].second);
    const int32_t e = EditDistance(ref, Words(texts[i]));
    errors += e;
    words += static_cast<int32_t>(ref.size());
    exact += e == 0 ? 1 : 0;
  }
  const double wer = 100.0 * errors / words;
  const double readme = ReadmeWer();
  std::printf(
      "held-out WER %.2f %% (%d errors in %d words, %d of %zu utterances exact); "
      "README: %.2f %%\n",
      wer, errors, words, exact, refs.size(), readme);
  EXPECT_LE(wer, readme + 1.0);
}

// The held-out waves and one of about a minute (the first twenty one after another) in one
// call: batched by length, every wave gets byte for byte the line it gets alone, in the
// command line's order.
TEST(DemoModelTest, EveryWaveOfABatchGetsItsResultAlone) {
  const auto refs = ReadReferences(kModel + "test/ref.txt");
  ASSERT_EQ(refs.size(), 60U);
  std::vector<std::string> waves;
  std::vector<float> long_wave;
  for (const auto &[id, text] : refs) {
    waves.push_back(kModel + "test/" + id + ".wav");
    if (waves.size() > 20) continue;
    int32_t sample_rate = 0;
    bool ok = false;
    const std::vector<float> samples = ReadWave(waves.back(), &sample_rate, &ok);
    ASSERT_TRUE(ok && sample_rate == 16000) << waves.back();
    long_wave.insert(long_wave.end(), samples.begin(), samples.end());
  }
  const testing::TempDir dir;
  const std::string long_path = dir.File("long.wav");
  testing::WriteWave16(long_path, 16000, testing::ToInt16(long_wave));
  waves.insert(waves.begin() + 30, long_path);
  testing::ExpectEveryWaveAsAlone(
      [](const std::vector<std::string> &w) {
        std::vector<std::string> args = {"--tokens=" + kModel + "tokens.txt",
                                         "--nemo-ctc-model=" + kModel + "model.onnx",
                                         "--num-threads=2"};
        args.insert(args.end(), w.begin(), w.end());
        return testing::RunProgram(TRELVO_OFFLINE_BIN, args);
      },
      waves);
}

}  // namespace
}  // namespace trelvo
