// Homophone lexicons: word and pronunciation lines, then the replacement of a text of
// CJK characters and ASCII words through a rule FST that copies every byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "csrc/homophone-replacer-config.h"
#include "csrc/homophone-replacer.h"
#include "fst/vector-fst.h"
#include "fuzz/fuzz-support.h"

namespace {

std::string CopyAllRuleFst() {
  fst::StdVectorFst f;
  const auto state = f.AddState();
  f.SetStart(state);
  f.SetFinal(state, fst::StdArc::Weight::One());
  for (int label = 1; label < 256; ++label) {
    f.AddArc(state, fst::StdArc(label, label, fst::StdArc::Weight::One(), state));
  }
  const std::string path = trelvo::fuzzing::WriteScratchFile("copy-all.fst", "");
  f.Write(path);
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string rule = CopyAllRuleFst();
  trelvo::HomophoneReplacerConfig config;
  config.lexicon = trelvo::fuzzing::WriteScratchFile("lexicon.txt", data, size);
  config.rule_fsts = rule;
  trelvo::fuzzing::Survive([&] {
    const trelvo::HomophoneReplacer replacer(config);
    replacer.Apply("\xe4\xbd\xa0\xe5\xa5\xbd\xe4\xb8\x96\xe7\x95\x8c hello 123 \xe4\xb8\xad");
  });
  return 0;
}
