// FST files in every form the programs read them: a rule FST named as a file, as
// "file:offset", as standard input or as a command's output ("cat file |"), a rule FST
// archive, a CTC decoding graph and a LODR FST; each FST read is then used as it would be
// (a text rewritten through it, a short utterance decoded in it, a path scored by it).
#include <array>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "csrc/hypothesis.h"
#include "csrc/lodr-fst.h"
#include "csrc/offline-ctc-fst-decoder.h"
#include "csrc/rule-fst-normalizer.h"
#include "fuzz/fuzz-support.h"

namespace {

void Rewrite(const trelvo::RuleFstNormalizer &normalizer) {
  normalizer.Normalize("ab 12", true);
  normalizer.NormalizePaired({"\xe4\xbd\xa0", "x"}, {"ni3", "x"});
}

// Standard input reads the given bytes while the object lives.
class StandardInputFrom {
 public:
  explicit StandardInputFrom(const std::string &bytes)
      : buffer_(bytes), saved_(std::cin.rdbuf(&buffer_)) {}
  ~StandardInputFrom() {
    std::cin.rdbuf(saved_);
    std::cin.clear();
  }

 private:
  std::stringbuf buffer_;
  std::streambuf *saved_;
};

void DecodeShortUtterance(const std::string &graph) {
  trelvo::OfflineCtcFstDecoderConfig config;
  config.graph = graph;
  config.max_active = 100;
  trelvo::OfflineCtcFstDecoder decoder(config);
  std::array<float, 12> log_probs = {-0.1f, -3, -3, -3, -3, -0.1f, -3, -3, -3, -3, -3, -0.1f};
  std::array<int64_t, 3> shape = {1, 3, 4};
  std::array<int64_t, 1> length = {3};
  const int64_t one = 1;
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  decoder.Decode(Ort::Value::CreateTensor<float>(memory, log_probs.data(), log_probs.size(),
                                                 shape.data(), shape.size()),
                 Ort::Value::CreateTensor<int64_t>(memory, length.data(), length.size(), &one, 1));
}

// Scores a path of a few tokens after a context of two, as the LM rescoring does.
void ScorePath(const std::string &path) {
  const trelvo::LodrFst fst(path, -1);
  trelvo::Hypothesis hyp({-1, 0, 2, 3, 2, 5, 1}, 0);
  fst.ComputeScore(0.5f, &hyp, 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const int form = data[0] % 7;
  const size_t offset = data[1] % 64;  // junk bytes before the FST in the offset form
  const std::string bytes(reinterpret_cast<const char *>(data) + 2, size - 2);
  trelvo::fuzzing::Survive([&] {
    switch (form) {
      case 0:
        Rewrite(trelvo::RuleFstNormalizer(trelvo::fuzzing::WriteScratchFile("rule.fst", bytes)));
        break;
      case 1: {
        const std::string path =
            trelvo::fuzzing::WriteScratchFile("offset.fst", std::string(offset, 'x') + bytes);
        Rewrite(trelvo::RuleFstNormalizer(path + ":" + std::to_string(offset)));
        break;
      }
      case 2: {
        const StandardInputFrom input(bytes);
        Rewrite(trelvo::RuleFstNormalizer("-"));
        break;
      }
      case 3: {
        const std::string path = trelvo::fuzzing::WriteScratchFile("piped.fst", bytes);
        Rewrite(trelvo::RuleFstNormalizer("cat " + path + " |"));
        break;
      }
      case 4:
        for (const auto &normalizer :
             trelvo::ReadRuleFstArchive(trelvo::fuzzing::WriteScratchFile("rules.far", bytes))) {
          Rewrite(*normalizer);
        }
        break;
      case 5:
        DecodeShortUtterance(trelvo::fuzzing::WriteScratchFile("graph.fst", bytes));
        break;
      default:
        ScorePath(trelvo::fuzzing::WriteScratchFile("lodr.fst", bytes));
        break;
    }
  });
  return 0;
}
