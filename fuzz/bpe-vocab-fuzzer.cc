// BPE vocabularies (bpe.vocab): token and score lines, then the encoding of a text with
// words, CJK characters and bytes no token covers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz-support.h"
#include "tokmill/csrc/bpe-encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = trelvo::fuzzing::WriteScratchFile("bpe.vocab", data, size);
  trelvo::fuzzing::Survive([&] {
    const tokmill::BpeEncoder encoder(path, 1);
    std::vector<std::string> pieces;
    encoder.Encode("HELLO WORLD \xe4\xbd\xa0\xe5\xa5\xbd \x01\xff", &pieces);
  });
  return 0;
}
