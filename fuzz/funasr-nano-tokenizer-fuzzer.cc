// FunASR-nano tokenizer folders: "vocab.json", "merges.txt" and "tokenizer.json" read by
// the tokenizer's own JSON scanner, then the encoding of a text (chat markers, long words)
// and the decoding of its ids, whole and token by token. The input holds the three files
// and the text, separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "csrc/funasr-nano-tokenizer.h"
#include "fuzz/fuzz-support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> parts(4);
  size_t part = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && part + 1 < parts.size()) {
      ++part;
    } else {
      parts[part].push_back(static_cast<char>(data[i]));
    }
  }
  trelvo::fuzzing::WriteScratchFile("vocab.json", parts[0]);
  trelvo::fuzzing::WriteScratchFile("merges.txt", parts[1]);
  const std::string path = trelvo::fuzzing::WriteScratchFile("tokenizer.json", parts[2]);
  const std::string folder = path.substr(0, path.rfind('/'));
  trelvo::fuzzing::Survive([&] {
    trelvo::FunASRNanoTokenizer tokenizer;
    tokenizer.Init(folder);
    const std::vector<int64_t> ids = tokenizer.Encode(parts[3]);
    tokenizer.Decode(ids);
    std::string pending;
    for (const int64_t id : ids)
      tokenizer.GetTokenStringStreaming(static_cast<int32_t>(id), &pending);
  });
  return 0;
}
